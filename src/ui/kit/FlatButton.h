#pragma once

// A push or toggle button that draws itself in layers: a background with a border and rounded
// corners, an icon (the image's opaque pixels in the icon colour; with an alternate image the
// two icons cross-fade), a title, and an optional glow behind icon and title. Every colour exists
// for the off and the on ("active") state; a change of state animates the colours, with separate
// durations for switching on and off.
//
// Mouse rules: a press toggles the state, dragging out of the button abandons the press (the
// state toggles back and nothing fires), a release after a press toggles a momentary button
// back and fires clicked() once. A disabled button is drawn at half opacity and lets clicks
// through to what lies behind it.

#include <QAbstractButton>
#include <QColor>
#include <QMap>
#include <QImage>
#include <QPointer>
#include <QRectF>

class QVariantAnimation;

class FlatButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(bool momentary READ momentary WRITE setMomentary)
    Q_PROPERTY(double onAnimationDuration READ onAnimationDuration WRITE setOnAnimationDuration)
    Q_PROPERTY(double offAnimationDuration READ offAnimationDuration WRITE setOffAnimationDuration)
    Q_PROPERTY(double glowRadius READ glowRadius WRITE setGlowRadius)
    Q_PROPERTY(double glowOpacity READ glowOpacity WRITE setGlowOpacity)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)
    Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor)
    Q_PROPERTY(QColor activeBorderColor READ activeBorderColor WRITE setActiveBorderColor)
    Q_PROPERTY(QColor buttonColor READ buttonColor WRITE setButtonColor)
    Q_PROPERTY(QColor activeButtonColor READ activeButtonColor WRITE setActiveButtonColor)
    Q_PROPERTY(QColor iconColor READ iconColor WRITE setIconColor)
    Q_PROPERTY(QColor activeIconColor READ activeIconColor WRITE setActiveIconColor)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor)
    Q_PROPERTY(QColor activeTextColor READ activeTextColor WRITE setActiveTextColor)

public:
    // Where the icon sits relative to the title.
    enum class ImagePosition { NoImage, ImageOnly, ImageLeft, ImageRight, ImageBelow, ImageAbove, ImageOverlaps };
    Q_ENUM(ImagePosition)

    explicit FlatButton(QWidget* parent = nullptr);
    ~FlatButton() override;

    bool momentary() const { return m_momentary; }
    void setMomentary(bool momentary);
    double onAnimationDuration() const { return m_onAnimationDuration; }
    void setOnAnimationDuration(double seconds) { m_onAnimationDuration = seconds; }
    double offAnimationDuration() const { return m_offAnimationDuration; }
    void setOffAnimationDuration(double seconds) { m_offAnimationDuration = seconds; }
    double glowRadius() const { return m_glowRadius; }
    void setGlowRadius(double radius);
    double glowOpacity() const { return m_glowOpacity; }
    void setGlowOpacity(double opacity);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double width);

    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color);
    QColor activeBorderColor() const { return m_activeBorderColor; }
    void setActiveBorderColor(const QColor& color);
    QColor buttonColor() const { return m_buttonColor; }
    void setButtonColor(const QColor& color);
    QColor activeButtonColor() const { return m_activeButtonColor; }
    void setActiveButtonColor(const QColor& color);
    QColor iconColor() const { return m_iconColor; }
    void setIconColor(const QColor& color);
    QColor activeIconColor() const { return m_activeIconColor; }
    void setActiveIconColor(const QColor& color);
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor& color);
    QColor activeTextColor() const { return m_activeTextColor; }
    void setActiveTextColor(const QColor& color);

    QImage image() const { return m_image; }
    void setImage(const QImage& image);
    QImage alternateImage() const { return m_alternateImage; }
    void setAlternateImage(const QImage& image);
    ImagePosition imagePosition() const { return m_imagePosition; }
    void setImagePosition(ImagePosition position);

    // The on state is the checked state.
    bool isOn() const { return isChecked(); }
    // Sets the state; when it changed, the colours of the new state are applied.
    void setOn(bool on);

    // Where icon and title are placed in the button (its own coordinates).
    QRectF iconFrame() const;
    QRectF titleFrame() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void nextCheckState() override;

private:
    // One animated colour of a layer: the model value it ends at and the value shown now.
    struct AnimatedColor {
        QColor model;
        QColor shown;
        QPointer<QVariantAnimation> animation;
    };
    enum class Key { Background, Border, Icon, AlternateIcon, Shadow };

    void updateTitleLayer();
    void layoutTitleAndIcon();
    void updateIconMasks();
    void removeLayerAnimations();
    void applyStateColors(bool on);
    void animate(Key key, const QColor& color, double seconds);
    void flipState();
    QColor shown(Key key) const { return m_colors.value(key).shown; }

    bool m_mouseDown = false;
    bool m_inside = false;
    bool m_momentary = true;
    double m_onAnimationDuration = 0.0;
    double m_offAnimationDuration = 0.1;
    double m_glowRadius = 0;
    double m_glowOpacity = 0;
    double m_cornerRadius = 4;
    double m_borderWidth = 1;
    QColor m_borderColor = Qt::darkGray;
    QColor m_activeBorderColor = Qt::white;
    QColor m_buttonColor = Qt::white;
    QColor m_activeButtonColor = Qt::white;
    QColor m_iconColor = Qt::gray;
    QColor m_activeIconColor = Qt::black;
    QColor m_textColor = Qt::gray;
    QColor m_activeTextColor = Qt::gray;

    QImage m_image;
    QImage m_alternateImage;
    ImagePosition m_imagePosition = ImagePosition::NoImage;
    QRectF m_iconFrame;
    QRectF m_titleFrame;
    // The title layer's colour, set without animation.
    QColor m_titleColor;
    QString m_laidOutText;
    QMap<Key, AnimatedColor> m_colors;
};
