# shellcheck shell=bash disable=SC2154  # tmp, root and link_name are the caller's
# The link $tmp/brelvano-demo of scripts/demo (sourced; scripts/demo-link-test too). It
# leads to the folder of the demo that runs, so that commands from other terminals reach
# it and not the folder a demo kept after the program died. A demo takes it when it
# starts; at its end it gives it to the latest other demo of the user's that still runs,
# or removes it, unless a later demo took it meanwhile. Each interactive demo holds the
# lock on its $root/running until its end, also when it ends by SIGKILL.
#
# The caller sets tmp (where the demos' folders are), root (this demo's folder) and
# link_name (the link's path); link is set once this demo holds the link.

# Points the link at the folder $1; a file or folder of that name, or another user's
# link, stays as it is.
point_link() {
  [[ -L "$link_name" || ! -e "$link_name" ]] || return 1
  # In one step (rename), so that the link is never missing while it moves to another demo.
  ln -s "$1" "$root/.link" && mv -fT "$root/.link" "$link_name" 2>/dev/null && return 0
  rm -f "$root/.link"
  return 1
}

# Prints the folder of the latest other demo that still holds its lock. Only a folder of
# the user's own counts, with a lock file of its own: in a shared $tmp another user can
# plant a brelvano-demo-* folder (or a link to a demo's folder, which they can point
# elsewhere later), and the commands behind the link would run what it holds.
other_running_demo() {
  local folder file latest=
  for folder in "$tmp"/brelvano-demo-*; do
    file=$folder/running
    [[ "$folder" != "$root" && -d "$folder" && ! -L "$folder" && -O "$folder" &&
      -f "$file" && ! -L "$file" && -O "$file" ]] || continue
    if flock -n "$file" true 2>/dev/null; then continue; fi
    if [[ -z "$latest" || "$file" -nt "$latest" ]]; then latest=$file; fi
  done
  [[ -n "$latest" ]] && echo "${latest%/running}"
}

release_link() {
  local other
  [[ -n "$link" && "$(readlink "$link")" == "$root" ]] || return 0
  if other=$(other_running_demo) && point_link "$other"; then return 0; fi
  rm -f "$link"
}
