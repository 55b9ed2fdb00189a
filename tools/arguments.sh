# The tools' arguments, refused before any work when a tool does not take them. Sourced:
#
#   . "$(dirname "$0")/arguments.sh"
#   take_arguments "tools/release [OUTDIR]" 1 "$@"
#   set -- "${arguments[@]}"
#
# --help or -h shows the usage line and ends the tool with status 0. Any other word that starts
# with "-" before a lone "--" is an option the tool does not know, and more than the number of
# arguments it takes is too many: either shows the usage line on standard error and ends it
# with status 2. After "--", every word is an argument, whatever it starts with.

# shellcheck disable=SC2034 # arguments is the caller's
take_arguments() {
  local usage=$1 most=$2 options=1 word name=${1%% *}
  name=${name##*/}
  shift 2
  arguments=()
  for word in "$@"; do
    if [ -n "$options" ]; then
      case $word in
        --) options= ; continue ;;
        -h | --help) echo "usage: $usage"; exit 0 ;;
        -?*)
          echo "$name: unknown option '$word'" >&2
          echo "usage: $usage" >&2
          exit 2
          ;;
      esac
    fi
    arguments+=("$word")
  done
  if [ "${#arguments[@]}" -gt "$most" ]; then
    echo "$name: too many arguments" >&2
    echo "usage: $usage" >&2
    exit 2
  fi
}
