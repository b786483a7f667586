import QtQuick
import Tidewick.Design
import Tidewick.App

// One of the other ways of a choice: symbol, title, caption and, when the way has one, a small
// button. "Get the App…" shows or hides the app's code under the row; every other action goes
// to `perform`.
DesignControl {
    id: row

    property var method: ({})
    property bool showsCode: false
    signal perform(string action, string appKind)

    readonly property bool hasButton: !!method.action && !!method.actionTitle

    function run() {
        if (method.action === "getApp")
            showsCode = !showsCode
        else
            perform(method.action, method.appKind)
    }

    implicitWidth: 384
    implicitHeight: column.implicitHeight + 16
    Accessible.role: Accessible.Grouping
    Accessible.name: method.title || ""

    Column {
        id: column
        y: 8
        width: row.width
        spacing: 8

        Item {
            width: column.width
            height: Math.max(texts.implicitHeight, row.hasButton ? button.implicitHeight : 0)

            QuillionSymbol {
                width: 22
                anchors.verticalCenter: parent.verticalCenter
                name: row.method.symbol || ""
                size: 13
                color: row.env.textSecondary
            }
            Column {
                id: texts
                x: 32
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 32 - (row.hasButton ? button.implicitWidth + 8 : 0)
                spacing: 2
                QuillionText {
                    textStyle: "callout"
                    font.weight: Font.DemiBold
                    text: row.method.title || ""
                    color: row.env.text
                }
                QuillionText {
                    objectName: "caption"
                    width: parent.width
                    textStyle: "subheadline"
                    wrapMode: Text.Wrap
                    text: row.method.caption || ""
                    color: row.env.textSecondary
                }
            }
            QuillionButton {
                id: button
                objectName: "actionButton"
                visible: row.hasButton
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                environment: row.environment
                kind: "quiet"
                text: row.method.actionTitle || ""
                // "Get the App…" shows and hides the code below: a screen reader hears which.
                Accessible.checkable: row.method.action === "getApp"
                Accessible.checked: row.showsCode
                onClicked: row.run()
            }
        }

        Loader {
            objectName: "appCode"
            x: 32
            width: column.width - 32
            active: row.showsCode && row.method.action === "getApp"
            visible: active
            sourceComponent: AppCode {
                environment: row.environment
                kind: row.method.appKind
            }
        }
    }
}
