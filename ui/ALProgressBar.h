#pragma once

#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

// A colour as the meters store it: RGB 0x00BBGGRR (red in the low byte), or a
// system colour (high byte 0xFF, low byte the index) resolved when drawn.
using TColor = int32_t;

constexpr TColor clBtnFace = -16777201;      // index 15
constexpr TColor clBtnShadow = -16777200;    // index 16
constexpr TColor clBtnHighlight = -16777196; // index 20

// RGB of a colour; system colours come from the desktop palette.
QColor ColorToRGB(TColor Color);

enum TProgressDirection : uint8_t { pdLeftToRight, pdRightToLeft, pdBottomToTop, pdTopToBottom };
enum TBarColorStyle : uint8_t { cs1Color, cs2Colors, cs3Colors };

// Bar meter: a rectangle filled from one side in proportion to Position
// between Min and Max. The engine moves it after every decoded block, so a
// position change reuses the cached full-length fill and only repaints the
// empty part, the border and the text.
class TALProgressBar : public QWidget {
    Q_OBJECT

public:
    explicit TALProgressBar(QWidget* Parent = nullptr);
    ~TALProgressBar() override;

    TColor BackgroundColor() const { return FBackgroundColor; }
    void SetBackgroundColor(TColor Value);
    const QImage& BarBitmap() const { return FBarBitmap; }
    void SetBarBitmap(const QImage& Value);
    TColor BarColor1() const { return FBarColor1; }
    void SetBarColor1(TColor Value);
    TColor BarColor2() const { return FBarColor2; }
    void SetBarColor2(TColor Value);
    TColor BarColor3() const { return FBarColor3; }
    void SetBarColor3(TColor Value);
    TBarColorStyle BarColorStyle() const { return FBarColorStyle; }
    void SetBarColorStyle(TBarColorStyle Value);
    TColor BorderColor1() const { return FBorderColor1; }
    void SetBorderColor1(TColor Value);
    TColor BorderColor2() const { return FBorderColor2; }
    void SetBorderColor2(TColor Value);
    TProgressDirection Direction() const { return FDirection; }
    void SetDirection(TProgressDirection Value);
    int32_t Max() const { return FMax; }
    void SetMax(int32_t Value);
    int32_t Min() const { return FMin; }
    void SetMin(int32_t Value);
    bool Percentage() const { return FPercentage; }
    void SetPercentage(bool Value);
    bool Decimal() const { return FDecimal; }
    void SetDecimal(bool Value);
    int32_t Position() const { return FPosition; }
    void SetPosition(int32_t Value);
    const QString& PosTextPrefix() const { return FPosTextPrefix; }
    void SetPosTextPrefix(const QString& Value);
    const QString& PosTextSuffix() const { return FPosTextSuffix; }
    void SetPosTextSuffix(const QString& Value);
    bool ShowBorder() const { return FShowBorder; }
    void SetShowBorder(bool Value);
    bool ShowPosText() const { return FShowPosText; }
    void SetShowPosText(bool Value);

    // Mouse events; each is raised only when set.
    using TNotifyEvent = std::function<void()>;
    using TMouseEvent = std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y)>;
    using TMouseMoveEvent = std::function<void(Qt::KeyboardModifiers, int X, int Y)>;
    void SetOnClick(TNotifyEvent Value) { FOnClick = std::move(Value); }
    void SetOnDblClick(TNotifyEvent Value) { FOnDblClick = std::move(Value); }
    void SetOnMouseDown(TMouseEvent Value) { FOnMouseDown = std::move(Value); }
    void SetOnMouseUp(TMouseEvent Value) { FOnMouseUp = std::move(Value); }
    void SetOnMouseMove(TMouseMoveEvent Value);

    // Colour of line Index (1..Count) of a gradient segment from From to To.
    // Throws std::out_of_range for an index outside 1..Count.
    static TColor GradientColor(TColor From, TColor To, int Index, int Count);

    // The position text as DrawPosText draws it.
    QString PosText() const;

    // Draws the control into FFrame (at the widget's pixel ratio) and asks
    // for the screen to be updated.
    void Paint();
    // Same at a given device pixel ratio, for images of the control.
    void PaintAt(qreal Ratio);

    const QImage& Frame() const { return FFrame; }
    const QImage& FillCache() const { return FFillCache; }

protected:
    // The two steps of a paint: the whole frame, drawn at Ratio into Frame(),
    // and within it, when the fill's colours, picture or size changed, the
    // full-length fill into FillCache(). A position change draws the frame
    // from the cached fill.
    virtual void RenderFrame(qreal Ratio);
    virtual void BuildFill();

    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;

private:
    void CMFontChanged();
    void DrawBar(bool Rebuild);
    void BuildGradient();
    void TileBitmap();
    void DrawBorder();
    void DrawPosText();
    void SizeImage(QImage& Image) const;

    QImage FFrame;
    TColor FBorderColor1 = clBtnShadow;
    TColor FBorderColor2 = clBtnHighlight;
    TColor FBackgroundColor = clBtnFace;
    int32_t FPosition = 0;
    QImage FBarBitmap;
    int32_t FMin = 0;
    int32_t FMax = 100;
    bool FShowBorder = true;
    TProgressDirection FDirection = pdLeftToRight;
    bool FShowPosText = true;
    QString FPosTextSuffix;
    QString FPosTextPrefix;
    TBarColorStyle FBarColorStyle = cs3Colors;
    TColor FBarColor1 = 32768;
    TColor FBarColor2 = 65535;
    TColor FBarColor3 = 255;
    bool FRebuildFill = true;
    QImage FFillCache;
    bool FPercentage = false;
    bool FDecimal = false;

    QFont FFrameFont;
    qreal FRatio = 1.0;
    TNotifyEvent FOnClick;
    TNotifyEvent FOnDblClick;
    TMouseEvent FOnMouseDown;
    TMouseEvent FOnMouseUp;
    TMouseMoveEvent FOnMouseMove;
};
