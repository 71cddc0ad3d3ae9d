/*
 * Times a start-up up to the first time the grid is drawn: an event filter on the whole
 * application waits for a grid widget's paint event, then prints one line on stderr and deletes
 * itself.
 */
#include "StartupProbe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace brevanta::gui {

namespace {

class FirstPaint : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->inherits("brevanta::gui::GridWidget")) {
            // Goes at the first match, so later paints cannot queue a second line.
            QCoreApplication::instance()->removeEventFilter(this);
            // Queued: the paint runs to its end first.
            QTimer::singleShot(0, this, [this] {
                const auto now = std::chrono::system_clock::now().time_since_epoch();
                std::fprintf(
                    stderr, "startup-ready %lld\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
                std::fflush(stderr);
                deleteLater();
            });
        }
        // False passes the paint on to the widget.
        return false;
    }
};

}  // namespace

void WatchFirstGridPaint() {
    const char* probe = std::getenv("BREVANTA_STARTUP_PROBE");
    QCoreApplication* app = QCoreApplication::instance();
    // A variable set to an empty string counts as unset.
    if (app && probe && *probe) {
        app->installEventFilter(new FirstPaint(app));
    }
}

}  // namespace brevanta::gui
