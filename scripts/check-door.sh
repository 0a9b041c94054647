#!/usr/bin/env bash
# Fails when code of the SDK or the platform reaches the host's files without
# the door (platform/host/, the Env): opening, reading, writing, renaming,
# removing, syncing, locking, listing or making folders, changing modes or
# extended attributes directly. A line that acts on something that is not a file (a
# socket, a pipe, standard error) says so with "not a file" in a comment.
#
#   scripts/check-door.sh [repository root]
source "$(dirname "$0")/help.sh" "$@"
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

door_dir="platform/host"
folders=(platform base keys policy engine dlp network wrapper share-extension)

# Host calls by name: not a member call (x.f, x->f), not a qualified name
# (Device::open), not a declaration (a type before the name).
call='(?<![\w.>:])(?<![\w>&*] )(?<![\w>&*]  )'
global='(?<![\w>])::'
names='open|openat|creat|read|pread|readv|write|pwrite|writev|rename|renameat2?|unlink|unlinkat|rmdir|mkdir|mkdirat|truncate|ftruncate|chmod|fchmod|fchmodat|utimensat|futimens|symlink|link|opendir|fdopendir|scandir|flock|lockf|fsync|fdatasync|sync_file_range|l?setxattr|fsetxattr|l?getxattr|fgetxattr|l?removexattr|fremovexattr|l?listxattr'
patterns=(
  "${call}(${names})\s*\("
  "\breturn\s+(${names})\s*\("
  "${global}(${names})\s*\("
  '\bf(d)?open\s*\('
  '\b(i|o)?fstream\b'
  '\bFILE\s*\*'
  '\bF_(OFD_)?(SETLKW?|GETLK)\b'
  '\b(std::filesystem|fs)::(rename|remove|remove_all|copy|copy_file|copy_symlink|create_directory|create_directories|create_symlink|create_directory_symlink|create_hard_link|permissions|resize_file|last_write_time|directory_iterator|recursive_directory_iterator)\b'
)
pattern=$(IFS='|'; echo "${patterns[*]}")

# One pass over every file of the folders but the door's own: comments are
# dropped first (a comment may name a call), except the "not a file" mark
# that exempts its line.
found=0
while IFS= read -r hit; do
  echo "$hit"
  found=1
done < <(for f in "${folders[@]}"; do [[ -d $f ]] && echo "$f"; done |
         xargs -r -I{} find {} -type f \( -name '*.cpp' -o -name '*.h' \) -not -path "${door_dir}/*" -print0 |
         sort -z | PATTERN=$pattern xargs -0 -r perl -e '
           my $pattern = qr/$ENV{PATTERN}/;
           for my $file (@ARGV) {
             open(my $in, "<", $file) or die "check-door: $file: $!\n";
             while (my $line = <$in>) {
               chomp $line;
               next if $line =~ /not a file/;
               $line =~ s#//.*$##;
               print "$file:$.: $line\n" if $line =~ $pattern;
             }
             close $in;
           }')

if [[ $found == 1 ]]; then
  echo "check-door: the lines above reach the host's files without the door (platform/host/Env.h)" >&2
  exit 1
fi
echo "check-door: every file call of the SDK and the platform goes through the door"
