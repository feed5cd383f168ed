version
more
args
