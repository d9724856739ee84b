#pragma once

#include <QLabel>
#include <QString>

// A one-line label in a layout that shows as much of its text as its width
// allows: a longer text loses its middle, so that a file name at its end
// stays readable, and the whole text goes into the tooltip. Its text never
// makes its window wider.
class TElidedLabel : public QLabel {
public:
    explicit TElidedLabel(QWidget* Parent);

    void SetWholeText(const QString& Text);
    const QString& WholeText() const { return FWhole; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    void Elide();

    QString FWhole;
};
