# Debian testing roots, made with debootstrap from the mirror the host's apt
# sources name and entered with chroot: the project's sysroot (tools/in-env)
# and the bare machines of the install check (tools/test-install). Sourced;
# expects $checkout, the checkout to mount inside.

log() { printf '[%s] %s\n' "$(basename "$0")" "$*" >&2; }

# The Debian mirror the host already uses, read from its apt sources.
host_mirror() {
  local uri
  uri=$(grep -h -E '^\s*URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk '{print $2}' | grep -v -e security -e '^$' | head -n 1 || true)
  if [[ -z $uri ]]; then
    uri=$(grep -h -E '^\s*deb\s' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      grep -v security | sed -E 's/^\s*deb\s+(\[[^]]*\]\s+)?//' | awk '{print $1}' | head -n 1 || true)
  fi
  [[ -n $uri ]] || { log "no Debian mirror found in the host's apt sources"; exit 1; }
  printf '%s\n' "$uri"
}

# Runs a command as root inside a root, with /proc, /dev, the checkout and
# the shared data folder beside it mounted at their own paths.
in_sysroot() {
  local root=$1; shift
  local shared="$(dirname "$checkout")/shared"
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  unshare -m --propagation private /bin/sh -c '
    set -e
    root=$1 checkout=$2 shared=$3; shift 3
    mount --bind /proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mkdir -p "$root$checkout"; mount --bind "$checkout" "$root$checkout"
    if [ -d "$shared" ]; then mkdir -p "$root$shared"; mount --bind "$shared" "$root$shared"; fi
    # Trust what the host trusts (a proxy on the way to the registries may sign with its own CA).
    bundle=/etc/ssl/certs/ca-certificates.crt
    if [ -f "$bundle" ] && [ -f "$root$bundle" ]; then mount --bind "$bundle" "$root$bundle"; fi
    # Host paths mean nothing in the sysroot.
    exec chroot "$root" /usr/bin/env -u PIP_FIND_LINKS PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 "NIX_CONFIG=build-users-group =" "$@"' sh "$root" "$checkout" "$shared" "$@"
}

# Whether STAMP lists every package named: has_packages STAMP PACKAGE...
has_packages() {
  local stamp=$1; shift
  [[ -f $stamp ]] && [[ -z $(comm -23 <(printf '%s\n' "$@" | sort -u) <(sort -u "$stamp")) ]]
}

# Creates a Debian testing root at ROOT with the packages named, or installs
# those it lacks: ensure_root ROOT PACKAGE...
ensure_root() {
  local root=$1 stamp="$1/etc/codec-vop-packages"; shift
  if has_packages "$stamp" "$@"; then return; fi
  mkdir -p "$(dirname "$root")"
  exec 9>"$root.lock"
  flock 9
  if has_packages "$stamp" "$@"; then exec 9>&-; return; fi
  if [[ ! -x $root/usr/bin/apt-get ]]; then
    command -v debootstrap >/dev/null || { log "installing debootstrap"; apt-get update -qq && apt-get install -y -qq debootstrap >/dev/null; }
    local mirror; mirror=$(host_mirror)
    log "creating a Debian testing root in $root (a few minutes)"
    rm -rf "$root.new"
    debootstrap --variant=minbase testing "$root.new" "$mirror" >&2 ||
      { log "debootstrap failed; see $root.new/debootstrap/debootstrap.log"; exit 1; }
    # The mirror may serve a frozen snapshot whose Release file has expired.
    echo 'Acquire::Check-Valid-Until "false";' >"$root.new/etc/apt/apt.conf.d/99codec-vop"
    rm -rf "$root"; mv "$root.new" "$root"
  fi
  # apt, unlike debootstrap, resolves virtual packages, so the list goes through it.
  log "installing packages into $root"
  in_sysroot "$root" sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null' \
    sh "$@" >&2
  # Several checkouts may share a root: it keeps the union of their lists.
  sort -u <(printf '%s\n' "$@") "$stamp" 2>/dev/null >"$stamp.new" || printf '%s\n' "$@" | sort -u >"$stamp.new"
  mv "$stamp.new" "$stamp"
  exec 9>&-
}
