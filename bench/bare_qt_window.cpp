// The baseline of the program's start: a bare Qt Widgets window, shown, that writes "shown"
// to its standard output at its first paint and then waits to be ended.
#include <QApplication>
#include <QWidget>

#include <cstdio>

namespace {

class TBare : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!painted_) {
            painted_ = true;
            std::printf("shown\n");
            std::fflush(stdout);
        }
    }

private:
    bool painted_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TBare window;
    window.resize(260, 600);
    window.show();
    return app.exec();
}
