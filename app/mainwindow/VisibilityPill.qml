import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design
import Tidewick.App

// The capsule in the footer that says who can find this computer and opens the menu that
// changes it: the three modes, and a ten-minute window for everyone over a narrower one.
DesignControl {
    id: pill

    property QtObject devices
    property bool iconOnly: false
    readonly property alias presenter: pillPresenter
    readonly property alias menu: menu
    readonly property bool hovering: hover.hovering

    implicitWidth: row.implicitWidth + 2 * (iconOnly ? 6 : 10)
    implicitHeight: 24
    activeFocusOnTab: true
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: pillPresenter.accessibleName
    Accessible.description: pillPresenter.help
    Accessible.onPressAction: pill.openMenu()
    Keys.onSpacePressed: pill.openMenu()
    Keys.onReturnPressed: pill.openMenu()
    Keys.onEnterPressed: pill.openMenu()

    function openMenu() {
        menu.popup(pill, 0, pill.height + 2)
    }

    VisibilityPillPresenter {
        id: pillPresenter
        devices: pill.devices
        iconOnly: pill.iconOnly
    }

    Rectangle {
        objectName: "pillCapsule"
        anchors.fill: parent
        radius: height / 2
        color: ZovuVivarStyle.fill("rest", pill.dark, pill.highContrast)
        border.width: pill.highContrast ? 1 : 0
        border.color: DiruzizPalette.hairline(pill.env)
    }
    SoftHover {
        id: hover
        anchors.fill: parent
        environment: pill.environment
        effect: "fill"
        radius: 12
        Accessible.ignored: true
    }
    FocusRing {
        target: pill
        radius: height / 2
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        QuillionSymbol {
            objectName: "pillSymbol"
            anchors.verticalCenter: parent.verticalCenter
            name: pillPresenter.symbol
            size: 13
            color: pill.env.textSecondary
        }
        QuillionText {
            objectName: "pillTitle"
            anchors.verticalCenter: parent.verticalCenter
            visible: !pill.iconOnly
            textStyle: "callout"
            text: pillPresenter.title
            color: pill.env.textSecondary
            Accessible.ignored: true
        }
        QuillionSymbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.down"
            size: 8
            color: pill.env.textSecondary
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: pill.openMenu()
    }
    PlainToolTip {
        visible: hover.hovering && !menu.visible
        text: pillPresenter.help
    }

    VisibilityPillMenu {
        id: menu
        environment: pill.env
        presenter: pillPresenter
        showWindowButton: true
    }
}
