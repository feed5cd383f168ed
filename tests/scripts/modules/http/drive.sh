#!/bin/sh
# Drives the server test with curl: `sh drive.sh PORT`. Prints each exchange without the Date
# header and with plain line ends.
base="http://127.0.0.1:$1"
c() {
  curl -s -i --max-time 10 "$@" | tr -d '\r' | grep -v '^Date: '
  echo
  echo "--"
}
c -H "X-Rep: 1" -H "X-Rep: 2" -H "user-agent: drive" "$base/a%20b/c?a=1&a=2&b=x%20y&c;d=1&e=%zz&f+g=h+i&k&=v"
c -X POST --data-binary "the body" -H "Content-Type: text/plain" "$base/echo"
c -X BREW "$base/echo"
c "$base/int"
c "$base/status-string"
c "$base/throw"
c "$base/after-throw"
c "$base/dict"
c "$base/bad-body"
c "$base/bad-headers"
c "$base/bad-header-value"
c "$base/status-range"
c "$base/no-body"
for kind in html xml gif text png utf16be utf16le binary pdf; do
  curl -s -o /dev/null --max-time 10 -w "$kind %{content_type}\n" "$base/sniff/$kind"
done
# A body above the limit is refused without calling the handler.
head -c 70000000 /dev/zero | curl -s -o /dev/null --max-time 20 -w "%{http_code}\n" \
  -H "Expect:" --data-binary @- "$base/big"
# Two requests on one connection: the second opens no new connection.
curl -s -o /dev/null -o /dev/null --max-time 10 -w "%{http_code} %{num_connects}\n" \
  "$base/one" "$base/two"
