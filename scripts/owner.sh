# Sourced by scripts/run.sh and scripts/test.sh, from the repository's folder.
#
# kvarel_hand_to_owner SCRIPT ARGS...: when root runs SCRIPT in a checkout that belongs
# to another user (for example `sudo bash scripts/run.sh`), installs what is missing as
# root, then runs SCRIPT again as the checkout's owner and does not return. So nothing
# in the checkout ends up owned by root, and the studio runs as the user whose desktop
# and sound server it needs. Returns at once in every other case.
kvarel_hand_to_owner() {
  local script=$1
  shift
  [ "$(id -u)" -eq 0 ] || return 0
  local owner
  owner=$(stat -c %U .)
  case $owner in root | UNKNOWN | "") return 0 ;; esac
  echo "$script: started as root in $owner's checkout: packages are installed as root," \
       "everything else runs as $owner"
  bash scripts/setup.sh
  # Folders an earlier run as root left behind go back to the owner.
  local folder
  for folder in build run; do
    if [ -e "$folder" ] && [ -n "$(find "$folder" -user root -print -quit)" ]; then
      echo "$script: giving $folder/ back to $owner"
      chown -R "$owner": "$folder"
    fi
  done
  local runtime
  runtime=/run/user/$(id -u "$owner")
  if [ -d "$runtime" ]; then
    exec runuser -u "$owner" -- env XDG_RUNTIME_DIR="$runtime" bash "$script" "$@"
  fi
  exec runuser -u "$owner" -- bash "$script" "$@"
}
