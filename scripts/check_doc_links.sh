#!/usr/bin/env bash
# Checks that every relative link of the Markdown files under FOLDER leads to a file that
# exists (anchors are not checked), as a reader of the source tree or of an installation
# follows them:
#   scripts/check_doc_links.sh FOLDER [FOLDER...]
# Exits non-zero, naming each broken link, when any is broken.
set -euo pipefail
broken=0
checked=0
while IFS= read -r -d '' file; do
  folder=$(dirname "$file")
  # [text](target) and ![alt](target), where target is no URL and no bare anchor.
  while IFS= read -r target; do
    target=${target%%#*}
    [[ -z $target ]] && continue
    checked=$((checked + 1))
    if [[ ! -e "$folder/$target" ]]; then
      echo "$file: broken link to $target" >&2
      broken=1
    fi
  done < <(grep -oE '\]\([^)[:space:]]+\)' "$file" | sed -E 's/^\]\((.*)\)$/\1/' |
    grep -vE '^(#|[a-z]+:)' || true)
done < <(find "$@" -name '*.md' -print0)
echo "== doc links: $checked relative links checked in $*"
exit "$broken"
