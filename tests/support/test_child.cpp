// A small program that platform tests start as a child, to act out one behaviour per mode.
int main() { return 0; }
