#!/usr/bin/env bash
# Installs what building and testing sorvin needs, when it is missing: Debian
# packages through apt, the front end's packages through npm. Quiet and quick
# when everything is already there.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

debian_packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache ca-certificates
  # the linker (the build falls back to the default one without it)
  lld
  # core libraries
  nlohmann-json3-dev libfmt-dev libbrotli-dev libssl-dev
  # the keeper's terminal state behind a replay
  libvterm-dev
  libgtest-dev libgmock-dev
  # the settings archive (ZIP)
  libzip-dev
  # Codex's settings (TOML)
  libtomlplusplus-dev
  # Unicode letters, digits and case for names made from titles
  libicu-dev
  # window shell
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # end-to-end tests of the real window
  xvfb xauth webkit2gtk-driver xdotool imagemagick
  # shells the terminal blocks are tested with; util-linux gives script(1);
  # programs the core runs (git, lsof, ssh)
  bash zsh fish util-linux procps python3 git lsof openssh-client
  # full-screen programs a block's replay is tested with
  vim less htop
  # the terminal view's tests read the X clipboard
  xclip
)

missing=()
for p in "${debian_packages[@]}"; do
  # No pipe into grep -q: under pipefail its early exit could fail the check.
  status="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)"
  [[ "$status" == *"ok installed"* ]] || missing+=("$p")
done
# Node.js may come from elsewhere than Debian (with npm inside it): only ask
# apt for it when the commands are missing.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm ci only when the lock file changed since the last install.
cd "$here/web"
stamp=node_modules/.sorvin-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi

# The agent programs, installed globally from the npm registry: the tests of
# agent presence and paths find them where npm puts them.
npm_bin="$(npm prefix -g)/bin"
if [ ! -x "$npm_bin/claude" ] || [ ! -x "$npm_bin/codex" ]; then
  npm_sudo=()
  [ -w "$(npm prefix -g)" ] || npm_sudo=(sudo)
  "${npm_sudo[@]}" npm install -g --no-audit --no-fund --loglevel=error @anthropic-ai/claude-code @openai/codex
fi
