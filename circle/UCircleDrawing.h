#pragma once

#include "circle/UCircleFrame.h"
#include "circle/UCircleRenderWorker.h"
#include "circle/UCircleRenderer.h"
#include "circle/uCircleScene.h"
#include "circle/uCircleWorker.h"
#include "circle/uGraphHost.h"
#include "model/uHostFilter.h"

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

class QPainter;

namespace vastrel {

class cCapture;
class cConnexion;
class cHost;

// The drawing of the "Cercle" tab: the capture's hosts on an ellipse, one line per connexion.
// A left press on a host selects it and lets it be dragged along the ellipse; Ctrl+press adds
// a host to the hosts marked with it, or takes it away; a click near a line selects that
// connexion. The wheel and Ctrl+plus, Ctrl+minus zoom (the keys around the selected host), a
// drag on empty space then pans, Ctrl+0 shows the whole ellipse again. With the focus, the
// arrow keys select the next host along the ellipse.
//
// Hosts may be grouped by block (setGrouping): each block's hosts are then one node, which
// stands for them all when selected; a double click on a group opens it (its hosts shown one by
// one), one on a host of an opened block closes that block, one on empty space closes them all.
//
// What it draws is copied out of the capture (a scene), so that a picture can be drawn on a
// thread of its own: a large capture is drawn there while the window goes on, and the control
// shows each picture once it is finished.
class TCircleDrawingControl : public QWidget {
    Q_OBJECT

public:
    // Up to this many hosts and lines together, pictures are drawn at once, in the paint.
    static constexpr std::size_t drawnAtOnce = 6000;

    explicit TCircleDrawingControl(QWidget* owner = nullptr);
    ~TCircleDrawingControl() override;

    // Told which host the user pressed; none when a press away from every host cleared the
    // selection.
    std::function<void(const cHost*)> onHostSelected;
    // Told after a Ctrl+press added a host to the marked hosts or took one away.
    std::function<void()> onMarksChanged;
    // Told which connexion a click on its line selected.
    std::function<void(const cConnexion*)> onConnexionSelected;

    // Takes a newly loaded capture, or none, and refers to it without owning it: clears both
    // selections and the zoom and spreads one graph host per host evenly over the ellipse.
    // Does not paint. Whoever changes or frees the capture tells the control before
    // (captureAboutToChange) and after (captureChanged or setCapture).
    void setCapture(const cCapture* capture);
    const cCapture* capture() const { return m_capture; }
    // Until captureChanged or setCapture, nothing of the capture is read: the picture stays as
    // it was and presses are ignored.
    void captureAboutToChange();
    // The capture changed (a host was removed or renamed): the picture follows it.
    void captureChanged();

    // Moves every host to its angle's point on the ellipse of the control's current size.
    void placeAllFromAngles();
    // Draws the whole picture at once, also outside a paint request.
    void paint();

    // Selects the graph host of that host, none when it has none; nothing changes for no host
    // or an empty circle. Neither repaints nor tells onHostSelected.
    void selectHost(const cHost* host);
    // No host selected any more. Neither repaints nor tells onHostSelected.
    void clearHostSelection() { m_selectedHost = nullptr; }
    // Takes the host's graph host off the circle (writing its trace line) before the capture
    // removes the host: a selection of that host, or of a line of its, is cleared. Where the
    // graph host stood is kept for restoreHost until the next capture. Does not paint, and
    // reads nothing of the capture.
    void removeHost(ipv4 address);
    // Puts back the graph host of a host the capture brought back, with the size and angle it
    // had when removeHost took it (a host never removed comes at angle 0), placed on the
    // ellipse. Between captureAboutToChange and captureChanged; does not paint.
    void restoreHost(const cHost& host);
    // Hosts that the filter leaves out are drawn dimmed.
    void setHostFilter(const cHostFilter& filter);
    // The hosts drawn red beside the selected host, as a group selected elsewhere. Neither
    // repaints nor tells anyone.
    void setMarkedHosts(std::vector<ipv4> addresses);
    // The marked hosts, in the order they were marked.
    const std::vector<ipv4>& markedHosts() const { return m_marked; }
    // The hosts the selection stands for: the marked hosts, then the selected host or the
    // selected group's hosts not among them.
    std::vector<ipv4> selectedHosts() const;

    // Groups the hosts of each block of that prefix (16 or 24) as one node on the ellipse, or
    // none for 0; every block closed, the nodes spread evenly, the zoom reset. The selection
    // stays on the same hosts. Does not paint.
    void setGrouping(int prefix);
    const cHostGrouping& grouping() const { return m_grouping; }
    // What is drawn: a node per host, or per group of hosts.
    const cCircleScene* scene() const { return m_scene.get(); }

    // Multiplies the zoom by the factor around the point of the control (its centre by
    // default); Ctrl+0 and resetZoom show the whole ellipse again.
    void zoomAt(QPoint point, double factor);
    void zoomBy(double factor);
    void resetZoom();
    const cCircleView& view() const { return m_view; }

    // The picture as the control shows it now, drawn at once.
    QImage picture();
    // Writes that picture to a PNG file, or an SVG one when the path (the file name's bytes)
    // ends in .svg; on failure says why in `error`.
    bool writePicture(const std::string& path, QString& error);
    // True once the picture on the screen is the one of the current state.
    bool pictureIsCurrent() const;

    const cGraphHostsList& graphHosts() const { return *m_graphHosts; }
    const cGraphHost* selectedHost() const { return m_selectedHost; }
    // The selected host's model host, none when nothing is selected.
    const cHost* selectedModelHost() const;
    // Whether the graph host stands for a group of hosts rather than a host.
    bool isGroup(const cGraphHost* graphHost) const;
    const cConnexion* selectedConnexion() const { return m_selectedConnexion; }
    bool dragging() const { return m_dragging; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    static constexpr std::uint32_t none = cCircleScene::noHost;
    // Each step of the wheel or of Ctrl+plus.
    static constexpr double zoomStep = 1.25;

    void CircleMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
    void CircleMouseMove(Qt::KeyboardModifiers shift, int X, int Y);
    void CircleMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
    // The toolkit's click has no position of its own: it comes with the release's.
    void CircleClick(int X, int Y);

    // Copies what is drawn out of the graph hosts and the capture.
    void buildScene();
    // The same with hosts grouped: the nodes made anew from the capture, their graph hosts too
    // unless the nodes stayed the same; the selection kept on the same hosts.
    void buildGroupedScene();
    // Whether the host's name passes the filter; a group's when one of its hosts' does.
    bool passesFilter(std::uint32_t node) const;
    // The hosts of a group node; none for a host's.
    std::vector<ipv4> groupMembers(const cGraphHost* graphHost) const;
    // The graph host that stands for the host, alone or in a group; none when none does.
    cGraphHost* nodeOf(ipv4 address);
    // Selects the nodes of those hosts: the last one's node selected, all of them marked
    // when there are several or it is a group.
    void selectHosts(const std::vector<ipv4>& hosts);
    // Tells onHostSelected of the selected host, or onMarksChanged of the selected group.
    void tellSelection();
    // Makes the graph hosts and the scene anew for the grouping, the selection kept on the
    // same hosts.
    void applyGrouping();
    // Takes up names changed in the capture since the scene was made.
    void followNames();
    // Something the background shows changed; `places` when hosts moved or the view changed.
    void backgroundChanged(bool places = true);
    const std::shared_ptr<const std::vector<cHostPlace>>& places();
    // Where the dragged host shows now.
    cHostPlace draggedPlace() const;
    TCircleFrame frame();
    // The graph host whose box, as drawn, holds the point of the control.
    cGraphHost* hostAt(int X, int Y);
    // The size a graph host of that size is drawn at now.
    int drawnSize(int size) const;
    // Ctrl+press: the host joins the marked hosts, or leaves them.
    void toggleMark(cGraphHost& graphHost);
    void buildMarks();
    // Selects the graph host `steps` hosts further along the ellipse (counter-clockwise).
    void selectAlong(int steps);
    std::uint32_t sceneIndexOf(const cGraphHost* graphHost) const;
    void showPicture(std::uint64_t generation, TCirclePicture picture);
    // Shows the picture the drawing thread left in m_delivered, if any.
    void takeDelivered();
    QString toolTipAt(QPoint point);
    bool drawsAtOnce() const;

    // Where a removed graph host stood, until it comes back or the capture is replaced.
    struct TRemovedSpot {
        long double angle;
        int width;
        int height;
    };

    bool m_dragging = false;
    // The hosts that group nodes' graph hosts refer to; before the graph hosts, so that it
    // outlives them.
    std::vector<std::unique_ptr<cHost>> m_groupHosts;
    std::unique_ptr<cGraphHostsList> m_graphHosts;
    cHostGrouping m_grouping;
    // The grouping changed while the capture was changing: captureChanged applies it.
    bool m_groupingPending = false;
    std::unordered_map<ipv4, TRemovedSpot> m_removedSpots;
    cGraphHost* m_selectedHost = nullptr;
    const cConnexion* m_selectedConnexion = nullptr;
    const cCapture* m_capture = nullptr;
    // False between captureAboutToChange and the next captureChanged or setCapture.
    bool m_attached = true;
    // A left press on the control that a left release there turns into a click.
    bool m_clickPressed = false;

    // What is drawn, and the graph host of each scene host (none once removed).
    std::shared_ptr<const cCircleScene> m_scene;
    // With hosts grouped, the scene of every host that the groups are made from.
    std::shared_ptr<const cCircleScene> m_hostScene;
    std::vector<const cGraphHost*> m_sceneGraphHosts;
    std::uint32_t m_selectedLine = cCircleScene::noHost;
    cHostFilter m_filter;
    std::shared_ptr<const std::vector<bool>> m_dimmed;
    std::vector<ipv4> m_marked;
    // One per scene host, true for a marked one; none when none is.
    std::shared_ptr<const std::vector<bool>> m_markedScene;
    cCircleView m_view;
    std::shared_ptr<const std::vector<cHostPlace>> m_places;
    std::uint64_t m_backgroundKey = 1;
    // The dragged host has left its place: the background is drawn without it.
    bool m_dragMoved = false;
    // A left press on empty space of a zoomed circle pans it; once it has moved, its release
    // is no click.
    bool m_panning = false;
    bool m_panned = false;
    // The press that began the pan was away from every host: unless it pans, it clears the
    // selection at its release.
    bool m_pressedAway = false;
    QPoint m_panFrom;

    // The picture on the screen and the state it was asked for.
    QImage m_shown;
    bool m_shownClassic = true;
    std::uint64_t m_generation = 0;
    std::uint64_t m_shownGeneration = 0;
    using Request =
        std::tuple<const cCircleScene*, const std::vector<cHostPlace>*, const std::vector<bool>*,
                   std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t, int, int, int, int,
                   const std::vector<bool>*>;
    Request m_requested{};
    // Helps this thread with large scenes and the drawing thread with dense backgrounds;
    // before what uses it, so that it goes after them.
    cCircleWorker m_helper;
    TCircleRenderer m_renderer{m_helper};
    // The latest picture the drawing thread finished, until the window's thread takes it; an
    // older one not taken yet would be covered by it at once.
    std::mutex m_deliveredMutex;
    std::optional<std::pair<std::uint64_t, TCirclePicture>> m_delivered; // guarded by the mutex
    // Made for the first large picture; stopped before anything else goes.
    std::unique_ptr<TCircleRenderWorker> m_worker;

signals:
    // Emitted from the drawing thread: a picture waits in m_delivered.
    void pictureDelivered(QPrivateSignal);
};

} // namespace vastrel
