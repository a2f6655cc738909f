// Quillmark: the window and its event loop, nothing else. A second Quillmark
// of the same user hands its print request to the first one and ends.
#include "app/MainWindow.h"
#include "app/SingleInstance.h"
#include "shell/IpcMessage.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    velmora::TSingleInstance instance;
    if (!instance.Acquire()) {
        velmora::TSingleInstance::HandOver(QCoreApplication::arguments().mid(1),
                                           QString::fromLatin1(velmora::kIpcServerName));
        return 0;
    }
    velmora::TfMain window;
    window.show();
    return app.exec();
}
