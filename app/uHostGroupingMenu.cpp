/*
 * Builds three checkable grouping actions once and shows them in two menus of the filter box: its
 * context menu, below the usual editing entries, and a shorter one opened by a button at the end
 * of the box. A menu is made afresh at each opening and only borrows the actions, so both menus
 * share the same check mark. Picking an action calls `chosen` with its prefix.
 */
#include "app/uHostGroupingMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <memory>

namespace vastrel {

QActionGroup* addHostGroupingMenu(QLineEdit& filter, std::function<void(int prefix)> chosen) {
    auto* const group = new QActionGroup(&filter);
    const auto add = [&](const QString& text, const char* name, int prefix) {
        QAction* const action = group->addAction(text);
        action->setObjectName(QLatin1String(name));
        action->setCheckable(true);
        QObject::connect(action, &QAction::triggered, &filter,
                         [chosen, prefix] { chosen(prefix); });
        return action;
    };
    add(QObject::tr("Grouper par /24"), "GroupBy24", 24);
    add(QObject::tr("Grouper par /16"), "GroupBy16", 16);
    // The initial check does not call `chosen`: setChecked() emits toggled, while the handler
    // listens to triggered.
    add(QObject::tr("Ne pas grouper"), "GroupNone", 0)->setChecked(true);

    const auto menuAt = [group, &filter](QPoint where, bool withEditing) {
        // exec() returns once the menu is closed, so the menu can be freed here; the actions
        // belong to the group and stay.
        const std::unique_ptr<QMenu> menu(withEditing ? filter.createStandardContextMenu()
                                                      : new QMenu(&filter));
        if (withEditing)
            menu->addSeparator();
        menu->addActions(group->actions());
        menu->exec(filter.mapToGlobal(where));
    };
    filter.setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(&filter, &QLineEdit::customContextMenuRequested, &filter,
                     [menuAt](QPoint where) { menuAt(where, true); });
    QAction* const button =
        filter.addAction(filter.style()->standardIcon(QStyle::SP_ToolBarVerticalExtensionButton),
                         QLineEdit::TrailingPosition);
    button->setObjectName(QStringLiteral("GroupingMenu"));
    button->setToolTip(QObject::tr("Grouper les hôtes du cercle par bloc"));
    QObject::connect(button, &QAction::triggered, &filter, [menuAt, &filter] {
        menuAt(QPoint(filter.width() - 1, filter.height()), false);
    });
    return group;
}

} // namespace vastrel
