--ast
crlf_nul.src
