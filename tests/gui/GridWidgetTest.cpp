#include <QTest>

#include "GridWidget.h"
#include "GuiTestUtil.h"
#include "MidiSink.h"

using namespace brevanta;
using namespace brevanta::gui;
using namespace brevanta::gui::test;

class NullSink : public MidiSink {
  public:
    int Open() override { return kMidiOpenOk; }
    void Send(std::uint32_t) override {}
    void Close() override {}
};

class GridWidgetTest : public QObject {
    Q_OBJECT

  private slots:
    void showsTheGrid();
};

void GridWidgetTest::showsTheGrid() {
    CBrevantaDoc doc;
    NullSink sink;
    GridWidget widget(doc, &sink);
    widget.resize(widget.sizeHint());
    QCOMPARE(widget.sizeHint(), QSize(786, 505));
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    const QImage image = widget.grab().toImage();
    QCOMPARE(PixelOf(image, 112, 100), QRgb(0x000000));
    QCOMPARE(PixelOf(image, 50, 100), QRgb(0xFFFFFF));
}

QTEST_MAIN(GridWidgetTest)
#include "GridWidgetTest.moc"
