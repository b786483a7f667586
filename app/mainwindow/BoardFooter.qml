import QtQuick
import QtQuick.Layouts
import Tidewick.Design
import Tidewick.App

// The bar under the board: this computer's name (click to rename), its network, who may see
// it, a warning while it cannot receive, and "Add by IP…" and "Pick Files…". Of the wide,
// medium and compact rows it shows the first whose ideal width fits.
DesignControl {
    id: footer

    property QtObject appModel
    readonly property alias presenter: footerPresenter
    readonly property alias renamePopover: renamePopover
    readonly property alias moreMenu: moreMenu
    readonly property string layout: footerPresenter.layoutFor(width, {
        prefix: prefixMeasure.implicitWidth + 4,
        name: aliasMeasure.implicitWidth + 4 + pencil.implicitWidth,
        separator: firstSeparator.implicitWidth,
        networkFull: networkSymbol.implicitWidth + 4 + networkMeasure.implicitWidth,
        networkIcon: networkSymbol.implicitWidth,
        pillFull: fullPillMeasure.implicitWidth,
        pillIcon: iconPillMeasure.implicitWidth,
        warningFull: warningSymbol.implicitWidth + 4 + warningMeasure.implicitWidth,
        warningIcon: warningSymbol.implicitWidth,
        addButton: addButton.implicitWidth,
        moreMenu: moreButton.implicitWidth,
        pickButton: pickButton.implicitWidth,
        warningShown: footerPresenter.warningShown
    })
    readonly property bool wide: layout === "wide"
    readonly property bool compact: layout === "compact"
    // The application's host presents the add-by-address sheet on this.
    signal addByAddressRequested()

    implicitHeight: row.implicitHeight + 2 * 10

    BoardFooterPresenter {
        id: footerPresenter
        appModel: footer.appModel
    }
    VisibilityPillPresenter {
        id: moreVisibility
        devices: footerPresenter.devices
    }

    function addByAddress() {
        footerPresenter.addByAddress()
        footer.addByAddressRequested()
    }

    Rectangle {
        anchors.fill: parent
        color: DiruzizPalette.surfaceFill(footer.env)
    }
    Rectangle {
        objectName: "footerHairline"
        width: parent.width
        height: 0.5
        color: DiruzizPalette.hairline(footer.env)
        Accessible.ignored: true
    }

    // Ideal widths of the pieces that differ between the rows.
    Item {
        visible: false
        QuillionText { id: prefixMeasure; textStyle: "callout"; text: prefixText.text }
        QuillionText { id: aliasMeasure; textStyle: "callout"; font.weight: Font.DemiBold; text: footerPresenter.alias }
        QuillionText { id: networkMeasure; textStyle: "callout"; text: footerPresenter.networkTitle }
        QuillionText { id: warningMeasure; textStyle: "callout"; text: warningText.text }
        VisibilityPill { id: fullPillMeasure; iconOnly: false; devices: footerPresenter.devices }
        VisibilityPill { id: iconPillMeasure; iconOnly: true; devices: footerPresenter.devices }
    }

    component Separator: QuillionText {
        textStyle: "callout"
        text: "\u00B7"
        color: footer.env.textTertiary
        Accessible.ignored: true
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 10

        Item {
            id: nameButton
            objectName: "nameButton"
            implicitWidth: nameRow.implicitWidth
            implicitHeight: nameRow.implicitHeight
            Layout.preferredWidth: implicitWidth
            Layout.minimumWidth: Math.min(implicitWidth, 60)
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: footerPresenter.nameAccessibleName
            Accessible.onPressAction: footer.openRename()
            Keys.onSpacePressed: footer.openRename()
            Keys.onReturnPressed: footer.openRename()

            RowLayout {
                id: nameRow
                anchors.fill: parent
                spacing: 4
                QuillionText {
                    id: prefixText
                    visible: !footer.compact
                    textStyle: "callout"
                    text: qsTr("This computer is")
                    color: footer.env.textSecondary
                    Accessible.ignored: true
                }
                QuillionText {
                    objectName: "aliasText"
                    Layout.preferredWidth: implicitWidth
                    Layout.minimumWidth: 12
                    textStyle: "callout"
                    font.weight: Font.DemiBold
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    text: footerPresenter.alias
                    color: footer.env.text
                    Accessible.ignored: true
                }
                QuillionSymbol {
                    id: pencil
                    name: "pencil"
                    size: 10
                    color: footer.env.textSecondary
                }
            }
            FocusRing {
                target: nameButton
                radius: 5
            }
            MouseArea {
                id: nameArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: footer.openRename()
            }
            PlainToolTip {
                visible: nameArea.containsMouse && !renamePopover.visible
                text: qsTr("Rename this computer as others see it")
            }
        }

        Separator { id: firstSeparator }

        Item {
            objectName: "networkLabel"
            Layout.preferredWidth: networkRow.implicitWidth
            Layout.minimumWidth: networkSymbol.implicitWidth
            implicitHeight: networkRow.implicitHeight
            clip: true
            Accessible.role: Accessible.StaticText
            Accessible.name: footerPresenter.networkWords
            Row {
                id: networkRow
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                QuillionSymbol {
                    id: networkSymbol
                    objectName: "networkSymbol"
                    anchors.verticalCenter: parent.verticalCenter
                    name: footerPresenter.networkSymbol
                    size: 13
                    color: footer.env.textSecondary
                }
                QuillionText {
                    objectName: "networkTitle"
                    visible: footer.wide
                    textStyle: "callout"
                    elide: Text.ElideRight
                    text: footerPresenter.networkTitle
                    color: footer.env.textSecondary
                    Accessible.ignored: true
                }
            }
            HoverHandler { id: networkHover }
            PlainToolTip {
                visible: networkHover.hovered
                text: footerPresenter.networkWords
            }
        }

        Separator { visible: !footer.compact }

        VisibilityPill {
            id: pill
            objectName: "visibilityPill"
            visible: !footer.compact
            environment: footer.environment
            devices: footerPresenter.devices
            iconOnly: !footer.wide
        }

        Item {
            id: warning
            objectName: "receiveWarning"
            visible: footerPresenter.warningShown
            implicitWidth: warningRow.implicitWidth
            implicitHeight: warningRow.implicitHeight
            activeFocusOnTab: visible
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Can't receive")
            Accessible.onPressAction: footerPresenter.openTroubleshooter()
            Keys.onSpacePressed: footerPresenter.openTroubleshooter()
            Row {
                id: warningRow
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                QuillionSymbol {
                    id: warningSymbol
                    anchors.verticalCenter: parent.verticalCenter
                    name: "exclamationmark.triangle.fill"
                    size: 13
                    color: DiruzizPalette.brandDeep
                }
                QuillionText {
                    id: warningText
                    visible: footer.wide
                    textStyle: "callout"
                    text: qsTr("Can't receive")
                    color: DiruzizPalette.brandDeep
                    Accessible.ignored: true
                }
            }
            MouseArea {
                id: warningArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: footerPresenter.openTroubleshooter()
            }
            PlainToolTip {
                visible: warningArea.containsMouse
                text: footerPresenter.warningHelp(footer.layout)
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 12
        }

        QuillionButton {
            id: addButton
            objectName: "addByIPButton"
            visible: !footer.compact
            Layout.minimumWidth: implicitWidth
            environment: footer.environment
            kind: "quiet"
            text: qsTr("Add by IP\u2026")
            enabled: footerPresenter.canAct
            activeFocusOnTab: true
            onClicked: footer.addByAddress()
        }

        SoftIconButton {
            id: moreButton
            objectName: "moreButton"
            visible: footer.compact
            environment: footer.environment
            systemImage: "ellipsis.circle"
            label: qsTr("More")
            activeFocusOnTab: visible
            onClicked: moreMenu.popup(moreButton, 0, -moreMenu.height - 4)
        }

        QuillionButton {
            id: pickButton
            objectName: "pickFilesButton"
            Layout.minimumWidth: implicitWidth
            environment: footer.environment
            text: qsTr("Pick Files\u2026")
            enabled: footerPresenter.canAct
            activeFocusOnTab: true
            onClicked: footerPresenter.pickFiles()
        }
    }

    VisibilityPillMenu {
        id: moreMenu
        objectName: "moreMenu"
        environment: footer.env
        presenter: moreVisibility
        showAddItem: true
        canAdd: footerPresenter.canAct
        onAddChosen: footer.addByAddress()
    }

    RenamePopover {
        id: renamePopover
        environment: footer.environment
        onCommit: text => footerPresenter.rename(text)
    }

    function openRename() {
        renamePopover.present(nameButton, footerPresenter.alias)
    }
}
