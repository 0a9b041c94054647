// Nothing below reaches the host's files directly.
  auto fd = env.open(p, O_RDONLY);
  auto d = Device::open(root);
static std::shared_ptr<Device> open(const std::filesystem::path& root);
  Status rename(const path& from, const path& to);
  std::optional<Bytes> write(PlistFormat format, std::string* error = nullptr) const;
  env->rename(a, b);
  auto p = Plist::read(bytes);
  ::write(pipe_[1], &b, 1);  // a pipe, not a file
  // fsync(fd) named in a comment
  Env::current().writeFileAtomically(file, bytes);
  auto lock = Env::current().lock(file, LockMode::Exclusive);
