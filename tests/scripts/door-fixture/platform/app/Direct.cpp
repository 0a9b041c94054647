// Every line below reaches the host's files directly.
int fd = ::open(p, O_RDONLY);
open(p, O_RDONLY);
  if (rename(a, b) != 0) return;
  ::fsync(fd);
  // Constructing the stream is enough to create the file or empty an existing one.
  std::ofstream out(path);
  std::ifstream in(path);
  fs::create_directories(dir);
  std::filesystem::rename(a, b);
  flock(fd, LOCK_EX);
  // F_SETLK fails at once on a conflicting lock, where flock with LOCK_EX waits.
  fcntl(fd, F_SETLK, &lk);
  ::write(fd, buf, n);
  write(fd, buf, n);
  FILE* f = fopen("x", "r");
  return open(p, 0);
  // Even with an empty body, the loop opens and reads the directory.
  for (auto& e : fs::directory_iterator(d)) {}
  ::lsetxattr(p, n, v, s, 0);
  ::pread(fd, b, n, 0);
  std::filesystem::remove_all(dir);
  fs::permissions(p, fs::perms(0600));
  ::mkdir(p, 0700);
