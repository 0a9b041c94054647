// Nothing below reaches the host's files directly.
  if (std::optional<pf::Plist> object = decrypt(*ciphertext, key, false)) return object;
  auto bytes = pf::Env::current().readFile(path);
