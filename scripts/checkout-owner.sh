# Sourced by the scripts that build inside the checkout. Run as root in a checkout that belongs to
# someone else, everything they made there goes back to the checkout's owner when they end, however
# they end, so that the owner's next run can write where root's run wrote.
#   give_back_on_exit FOLDER...   hands these folders (made here if missing) back at exit
checkout_owner=$(stat -c '%u:%g' .)
given_back=()

give_back() {
  local folder
  for folder in "${given_back[@]}"; do
    [ -e "$folder" ] && chown -R "$checkout_owner" "$folder"
  done
  return 0
}

give_back_on_exit() {
  mkdir -p "$@"
  if [ "$(id -u)" -eq 0 ] && [ "${checkout_owner%%:*}" != 0 ]; then
    [ ${#given_back[@]} -gt 0 ] || trap give_back EXIT
    given_back+=("$@")
  fi
}
