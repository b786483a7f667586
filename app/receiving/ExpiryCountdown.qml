import QtQuick
import Tidewick.Design
import Tidewick.App

// "Declines in 0:42", ticking once a second; at zero it keeps showing 0:00 (the request's
// owner declines it).
QuillionText {
    id: countdown

    property QuillionEnvironment environment
    property double expiresAt

    objectName: "countdown"
    text: clock.text
    textFormat: Text.PlainText
    textStyle: "subheadline"
    tabular: true
    // Body text's contrast: a person has to read it in time.
    color: environment ? environment.textSecondary : "gray"
    Accessible.role: Accessible.StaticText
    Accessible.name: clock.accessibleText
    Accessible.description: text

    ExpiryClock {
        id: clock
        expiresAt: countdown.expiresAt
    }
}
