// Entry point of the share extension.
int main() { return 0; }
