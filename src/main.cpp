// Command line only: hands over to start-up.
int main() { return 0; }
