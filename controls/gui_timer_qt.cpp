#include "controls/gui_timer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

namespace {

// Made at the first start and kept until release: deleting it from its own timeout is unsafe.
QTimer* timer = nullptr;

bool start(int intervalMs, void (*tick)())
{
    if (QCoreApplication::instance() == nullptr) {
        return false;
    }
    if (timer == nullptr) {
        timer = new QTimer();
    }
    timer->disconnect();
    QObject::connect(timer, &QTimer::timeout, tick);
    timer->start(intervalMs);
    return true;
}

void stop()
{
    if (timer != nullptr) {
        timer->stop();
    }
}

void release()
{
    // Its connection runs code of this library: gone before the library is.
    delete timer;
    timer = nullptr;
}

}  // namespace

const GuiTimer platformGuiTimer{start, stop, release};
