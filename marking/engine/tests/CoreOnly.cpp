// A program made of the engine core alone, every object of it linked in: the libraries it needs
// are the ones the core brings into every program that uses it.
int main() {
    return 0;
}
