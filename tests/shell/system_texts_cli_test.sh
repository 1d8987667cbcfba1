#!/usr/bin/env bash
# The system's failures reach the page in Portuguese with their code, through the real
# command table; get_subscription_usage runs without its optional argument.
set -u
cli="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
missing="$home/sumiu.txt"

# The usage refresh this starts finds no provider's files in the empty home; the host ends
# with its input and drops it.
replies=$(printf '%s\n' \
  "{\"id\":1,\"cmd\":\"open_recent_file\",\"args\":{\"path\":\"$missing\"}}" \
  '{"id":2,"cmd":"get_subscription_usage"}' \
  '{"id":3,"cmd":"get_subscription_usage","args":{"forceRefresh":null}}' \
  '{"id":4,"cmd":"get_subscription_usage","args":{"forceRefresh":"sim"}}' |
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" LOCALAPPDATA="$home/data" "$cli")

failed=0
expect() {
  if ! grep -qF -- "$1" <<<"$replies"; then
    echo "missing reply: $1"
    failed=1
  fi
}
expect '{"id":1,"ok":false,"value":"invalid recent file: Arquivo ou pasta não encontrado (os error 2)"}'
expect '{"id":2,"ok":true,"value":{"providers":['
expect '{"id":3,"ok":true,"value":{"providers":['
expect '{"id":4,"ok":false,"value":"invalid args `forceRefresh` for command `get_subscription_usage`: '
[ $failed -eq 0 ] || printf 'replies were:\n%s\n' "$replies"
exit $failed
