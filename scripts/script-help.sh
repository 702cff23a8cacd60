# Sourced first by every script: -h or --help prints the comment block that opens the script (what
# it does, its options and variables) and ends it, before any package is looked for.
for script_help_arg in "$@"; do
  case $script_help_arg in
    -h | --help)
      sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
  esac
done
unset script_help_arg
