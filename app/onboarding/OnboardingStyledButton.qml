import QtQuick
import Tidewick.Design
import Tidewick.App

// A button of the ready-made onboarding, handed to the theme's styleButton with whether it is
// primary; what that returns is shown. Without a restyling theme the button that answers
// Return is the prominent one, as a default button is.
DesignControl {
    id: slot
    property string text
    property bool primary: false
    property bool answersReturn: false
    property QuillionOnboardingTheme theme: QuillionOnboardingTheme {}
    readonly property Item shown: styled
    readonly property alias button: plain
    property Item styled: plain
    signal clicked()

    implicitWidth: styled ? styled.width : 0
    implicitHeight: styled ? styled.height : 0
    Accessible.ignored: true

    QuillionButton {
        id: plain
        kind: slot.answersReturn ? "prominent" : "quiet"
        text: slot.text
        environment: slot.environment
        onClicked: slot.clicked()
    }

    function restyle() {
        const made = theme.styleButton ? theme.styleButton(plain, primary) : plain
        styled = made ? made : plain
        plain.visible = styled === plain
        if (styled !== plain)
            styled.parent = slot
    }
    onPrimaryChanged: restyle()
    onThemeChanged: restyle()
    Component.onCompleted: restyle()
}
