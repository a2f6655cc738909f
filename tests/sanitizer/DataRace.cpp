// Two of our own threads bump one counter without a lock. Under
// ThreadSanitizer this program must be reported and fail: it proves the
// suppressions in tsan.supp do not hide a race of ours whose threads Qt
// started (every QThread's first frame lies in Qt's library).
#include <QCoreApplication>
#include <QThread>
#include <cstdio>

namespace {
long gCounter = 0;  // deliberately unguarded

class TBumper : public QThread {
protected:
  void run() override {
    for (int i = 0; i < 100000; ++i) ++gCounter;
  }
};
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  TBumper first, second;
  first.start();
  second.start();
  first.wait();
  second.wait();
  std::printf("counter %ld\n", gCounter);
  return 0;
}
