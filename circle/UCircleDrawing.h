#pragma once

#include "circle/uGraphHost.h"

#include <QWidget>
#include <functional>
#include <memory>

namespace vastrel {

class cCapture;
class cConnexion;
class cHost;

// The drawing of the "Cercle" tab: the capture's hosts on an ellipse, one line per connexion.
// A left press on a host selects it and lets it be dragged along the ellipse; a click near a
// line selects that connexion.
class TCircleDrawingControl : public QWidget {
    Q_OBJECT

public:
    explicit TCircleDrawingControl(QWidget* owner = nullptr);
    ~TCircleDrawingControl() override;

    // Told which host the user pressed.
    std::function<void(const cHost*)> onHostSelected;

    // Takes a newly loaded capture, or none, and refers to it without owning it: clears both
    // selections and spreads one graph host per host evenly over the ellipse. Does not paint.
    // Whoever changes or frees the capture hands the control the next state first.
    void setCapture(const cCapture* capture);
    const cCapture* capture() const { return m_capture; }
    // Moves every host to its angle's point on the ellipse of the control's current size.
    void placeAllFromAngles();
    // Draws the whole picture at once, also outside a paint request.
    void paint();

    // Selects the graph host of that host, none when it has none; nothing changes for no host
    // or an empty circle. Neither repaints nor tells onHostSelected.
    void selectHost(const cHost* host);
    // Takes the host's graph host off the circle (writing its trace line) before the capture
    // removes the host: a selection of that host, or of a line of its, is cleared. Does not
    // paint.
    void removeHost(ipv4 address);

    const cGraphHostsList& graphHosts() const { return *m_graphHosts; }
    const cGraphHost* selectedHost() const { return m_selectedHost; }
    // The selected host's model host, none when nothing is selected.
    const cHost* selectedModelHost() const;
    const cConnexion* selectedConnexion() const { return m_selectedConnexion; }
    bool dragging() const { return m_dragging; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void CircleMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
    void CircleMouseMove(Qt::KeyboardModifiers shift, int X, int Y);
    void CircleMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
    // The toolkit's click has no position of its own: it comes with the release's.
    void CircleClick(int X, int Y);

    // Draws the picture on an image of the control's size.
    void drawPicture(QImage& image);

    bool m_dragging = false;
    std::unique_ptr<cGraphHostsList> m_graphHosts;
    cGraphHost* m_selectedHost = nullptr;
    const cConnexion* m_selectedConnexion = nullptr;
    const cCapture* m_capture = nullptr;
    // A left press on the control that a left release there turns into a click.
    bool m_clickPressed = false;
};

} // namespace vastrel
