# Shell helpers the project's scripts share: running a command as root, and finding and installing
# the Debian packages a script needs that are missing. Sourced, never run:
#   . "$(dirname "${BASH_SOURCE[0]}")/lib.sh"          (a script in scripts/)
#   . "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh" (a script in cross/, bench/, fuzz/)

# Runs a command as root: directly when this already is root, otherwise through sudo.
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Sets the array `missing` to those of the named Debian packages that are not installed.
missing_packages() {
  missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
}

# Updates the package index and installs the named packages without their recommendations; apt's
# lines go to standard output (the caller redirects them).
install_packages() {
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"
}

# Installs those of the named packages that are missing, naming them first through the calling
# script's `log`; apt's lines go to standard error, or nowhere with --quiet.
need_packages() {
  local quiet=no
  if [ "${1:-}" = --quiet ]; then quiet=yes; shift; fi
  missing_packages "$@"
  [ "${#missing[@]}" -gt 0 ] || return 0
  log "安装依赖：${missing[*]}"
  if [ "$quiet" = yes ]; then install_packages "${missing[@]}" >/dev/null; else install_packages "${missing[@]}" >&2; fi
}
