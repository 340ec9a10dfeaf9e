// Renders the balancer's settings panel to a PNG file, for the documentation:
//   QT_QPA_PLATFORM=offscreen panel_snapshot docs/panel.png
#include <cstdio>
#include <QApplication>
#include <QPixmap>
#include "panel/SetupPanel.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    vlm::SetupPanel panel;
    panel.adjustSize();
    const QPixmap picture = panel.grab();
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "panel_snapshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
