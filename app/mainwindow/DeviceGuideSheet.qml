import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// The device guide as the main window's sheet, open while the application model asks for the
// device set-up sheet. "Done" (the Return key too) and Escape close it. A browser link chosen
// in the guide goes to the host through `browserLink`; the host closes the sheet.
Popup {
    readonly property string sheetTitle: qsTr("Set Up Another Device")
    id: sheet

    property QuillionEnvironment environment
    property QtObject appModel
    readonly property QuillionEnvironment env: environment ? environment
                                                           : QuillionLooks.defaultEnvironment
    readonly property bool asked: !!appModel && appModel.sheetName === "setUpDevice"
    readonly property Item guide: guideLoader.item
    signal browserLink(string kind)

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    Overlay.modal: SheetScrim {
        environment: sheet.env
    }
    width: 520
    padding: 24

    onAskedChanged: asked ? open() : close()
    Component.onCompleted: if (asked) open()
    onClosed: if (asked) appModel.showSheet("")

    background: Rectangle {
        radius: 12
        color: sheet.env.windowBackground
        border.width: 1
        border.color: DiruzizPalette.sheetEdge(sheet.env)
    }

    contentItem: FocusScope {
        implicitWidth: 472
        implicitHeight: content.implicitHeight
        focus: true
        Keys.onReturnPressed: sheet.close()
        Keys.onEnterPressed: sheet.close()

        Column {
            id: content
            width: parent.width
            spacing: 20

            // The guide scrolls where the window is too short for it; Done stays in view.
            Flickable {
                id: guideScroller
                objectName: "guideScroller"
                // The window's height but for the sheet's padding, Done and the spacing.
                readonly property real room: (Overlay.overlay ? Overlay.overlay.height : Infinity)
                                             - 16 - 2 * sheet.padding - doneRow.height
                                             - content.spacing
                width: parent.width
                height: Math.max(0, Math.min(guideLoader.implicitHeight, room))
                contentWidth: width
                contentHeight: guideLoader.implicitHeight
                clip: contentHeight > height
                interactive: contentHeight > height
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    id: guideBar
                    policy: guideScroller.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }
                // Made anew each time the sheet opens, so the guide starts at iPhone and iPad.
                // While it scrolls, the scroll bar stands beside the card, not over its edge.
                Loader {
                    id: guideLoader
                    width: parent.width - (guideScroller.interactive ? guideBar.width + 4 : 0)
                    active: sheet.visible
                    sourceComponent: DeviceGuide {
                        objectName: "deviceGuide"
                        environment: sheet.environment
                        appModel: sheet.appModel
                        showsRadar: false
                        offersBrowserLink: true
                        onBrowserLink: kind => sheet.browserLink(kind)
                    }
                }
            }
            Item {
                id: doneRow
                width: parent.width
                height: done.implicitHeight
                QuillionButton {
                    id: done
                    objectName: "done"
                    anchors.right: parent.right
                    environment: sheet.environment
                    kind: "prominent"
                    text: qsTr("Done")
                    onClicked: sheet.close()
                }
            }
        }
    }
}
