// tidewell: the operator console of the sonar's topside program. It takes no
// options of its own; QApplication's own (such as -platform) still apply.
#include <QApplication>

#include "app/tidewell_app.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    tidewell::CTidewellApp app;
    app.InitInstance();
    return 0;
}
