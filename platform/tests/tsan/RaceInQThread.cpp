// A deliberate data race between a QThread's run() and the thread that started it, for the
// ThreadSanitizer build only: scripts/tsan.sh fails unless the checker reports it, so a
// suppression that hides races in threads Qt starts cannot pass unnoticed.
#include <QCoreApplication>
#include <QThread>

#include <cstdio>

namespace {

class Racer : public QThread {
public:
    explicit Racer(long* counter) : counter(counter) {}
    void run() override {
        for (int i = 0; i < 100000; ++i)
            ++*counter; // unsynchronised with main()'s writes
    }

private:
    long* counter;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    long counter = 0;
    Racer racer(&counter);
    racer.start();
    for (int i = 0; i < 100000; ++i)
        ++counter;
    racer.wait();
    std::printf("counted %ld\n", counter);
    return 0;
}
