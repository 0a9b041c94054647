  ::open(p, 0);
