import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// The network troubleshooter as the main window's sheet, open while the application model asks
// for it (Help, the footer's warning, the radar and the device picker all do). Each opening
// makes a fresh troubleshooter that runs its checks; "Done" and Escape close it.
Popup {
    readonly property string sheetTitle: qsTr("Can\u2019t See Your Device?")
    id: sheet

    property QuillionEnvironment environment
    property QtObject appModel
    readonly property QuillionEnvironment env: environment ? environment
                                                           : QuillionLooks.defaultEnvironment
    readonly property bool asked: !!appModel && appModel.sheetName === "troubleshooter"
    readonly property Item view: viewLoader.item

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    Overlay.modal: SheetScrim {
        environment: sheet.env
    }
    padding: 0

    onAskedChanged: asked ? open() : close()
    Component.onCompleted: if (asked) open()
    onClosed: if (asked) appModel.showSheet("")

    background: Rectangle {
        radius: 12
        color: sheet.env.windowBackground
        border.width: 1
        border.color: DiruzizPalette.sheetEdge(sheet.env)
    }

    contentItem: Loader {
        id: viewLoader
        active: sheet.visible
        focus: true
        sourceComponent: TroubleshooterView {
            objectName: "troubleshooterView"
            environment: sheet.environment
            app: sheet.appModel
            maximumHeight: Overlay.overlay ? Overlay.overlay.height - 16 : Number.POSITIVE_INFINITY
            onDone: sheet.close()
        }
    }
}
