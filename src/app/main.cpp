// Quillmark: the window and its event loop, nothing else.
#include "app/MainWindow.h"
#include "app/UserTexts.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    velmora::InstallQtTranslations(app);
    velmora::TfMain window;
    window.show();
    return app.exec();
}
