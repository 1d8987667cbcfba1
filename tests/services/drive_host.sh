#!/bin/sh
# Feeds the headless host one request line at a time: the next line goes in only once the
# reply to the one before has come out, so the requests run in order. Prints every line the
# host wrote (replies and events). A line that begins with "&" goes in without waiting for its
# reply, so the next request runs alongside it. Usage: drive_host.sh ondra-cli requests.jsonl
set -eu
cli=$1
requests=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/in" "$dir/out"
"$cli" < "$dir/in" > "$dir/out" &
host=$!
exec 3> "$dir/in" 4< "$dir/out"
while IFS= read -r request; do
  case $request in "&"*) printf '%s\n' "${request#&}" >&3; continue ;; esac
  id=$(printf '%s' "$request" | sed -n 's/^{"id":\([0-9]*\),.*/\1/p')
  printf '%s\n' "$request" >&3
  while IFS= read -r line <&4; do
    printf '%s\n' "$line"
    case $line in "{\"id\":$id,"*) break ;; esac
  done
done < "$requests"
exec 3>&-
cat <&4
wait "$host"
