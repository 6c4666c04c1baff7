// What any Qt program pays before its first frame: a window with one push button, to read the
// console's start-up against.

#include <QApplication>
#include <QPushButton>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QPushButton button(QStringLiteral("Dispenser"));
    button.resize(200, 60);
    button.show();
    return QApplication::exec();
}
