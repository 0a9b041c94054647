// Every line below reaches the host's files directly, from the SDK.
  int fd = ::open(path.c_str(), O_RDONLY);
  std::filesystem::rename(from, to);
  std::ofstream out(path);
