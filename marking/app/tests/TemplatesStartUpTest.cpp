// Loading the templates folder at start-up: whatever the folder holds under a *.xml name, start-up
// ends within a deadline, loads the sound templates and names each file it refused.
#include "MainFormFixture.h"
#include "marking/app/TemplateList.h"

#include <QFile>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {

// Ends the test program when the guarded work outlives its deadline: a hang would otherwise hold
// the whole run (a FIFO's open does not return to SIGTERM).
class Deadline {
public:
    explicit Deadline(std::chrono::seconds limit)
        : m_thread([this, limit] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, limit, [this] { return m_over; })) {
                  std::fprintf(stderr, "deadline passed: start-up hangs on the templates folder\n");
                  std::_Exit(1);
              }
          }) {}
    ~Deadline() {
        {
            std::lock_guard lock(m_mutex);
            m_over = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_over = false;
    std::thread m_thread;
};

class TemplatesAtStartUp : public MainFormFixture {};

TEST_F(TemplatesAtStartUp, HostileFilesAreRefusedByNameAndNeverWaitedOn) {
    const QString folder = TTemplateList::GetInstance()->TemplatesPath();
    const QByteArray sound = "<tree2xml app=\"x\"/>";
    const struct {
        const char* name;
        std::function<bool(const QString& path)> make;
        const char* reason; // empty: loads
    } cases[] = {
        {"fifo", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
         "it is not a regular file"},
        {"zero", [](const QString& p) { return QFile::link("/dev/zero", p); }, "it is not a regular file"},
        {"huge",
         [](const QString& p) {
             QFile f(p);
             return f.open(QIODevice::WriteOnly) && f.resize(kMaxTemplateFileSize + 1); // sparse
         },
         "more than"},
        {"sound",
         [&](const QString& p) {
             QFile f(p);
             return f.open(QIODevice::WriteOnly) && f.write(sound) == sound.size();
         },
         ""},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(c.make(folder + c.name + ".xml")) << c.name;

    Settings::AutoTemplateName = true;
    errors.clear();
    {
        Deadline deadline(std::chrono::seconds(60));
        form->ImportLinkedTemplates();
    }
    Settings::AutoTemplateName = false;
    ASSERT_EQ(errors.size(), 1) << errors.join('\n').toStdString();
    for (const auto& c : cases) {
        const QString path = folder + c.name + ".xml";
        const bool loaded = TTemplateList::GetInstance()->IndexOfName(c.name) >= 0;
        if (*c.reason) {
            EXPECT_FALSE(loaded) << c.name;
            EXPECT_TRUE(errors[0].contains("Cannot read \"" + path + "\": ") && errors[0].contains(c.reason))
                << c.name << ": " << errors[0].toStdString();
        } else {
            EXPECT_TRUE(loaded);
            EXPECT_FALSE(errors[0].contains(path));
        }
        QFile::remove(path);
    }
}

} // namespace
