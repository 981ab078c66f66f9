# The command-line conventions that every benchmark and tool shares, for the scripts under bench/ (sourced).
# answer_usage MIN MAX USAGE ARGUMENTS...: an argument "--help" or "-h" prints USAGE on standard output and
# exits with code 0; any other argument starting with '-' (a lone "-" aside), or fewer than MIN or more than
# MAX arguments, prints the reason and USAGE on standard error and exits with code 1.
answer_usage() {
  local min=$1 max=$2 usage=$3 arg
  shift 3
  for arg in "$@"; do
    case $arg in
      --help | -h)
        printf '%s\n' "$usage"
        exit 0
        ;;
      -) ;;
      -*)
        printf '%s: unknown option %s\n%s\n' "$(basename "$0")" "$arg" "$usage" >&2
        exit 1
        ;;
    esac
  done
  if [ $# -lt "$min" ] || [ $# -gt "$max" ]; then
    printf '%s: %d arguments, not %d to %d\n%s\n' "$(basename "$0")" $# "$min" "$max" "$usage" >&2
    exit 1
  fi
}
