import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vellmoor.Shared
import Vellmoor.Profile

// The profile screen: avatar, name, address and gender, saved with "Update", and the password
// changed under them. The whole form gives way to a spinner while the row loads or a write is in
// flight.
ContentPage {
    id: page

    readonly property ProfilePageState pageState: ProfilePageState {
    }

    objectName: "ProfilePage"
    title: "Profile Page"
    endDrawer: ContentPage.Never
    profile: pageState.profile
    Component.onCompleted: pageState.open()

    BusyIndicator {
        objectName: "busy"
        anchors.centerIn: parent
        visible: page.pageState.isLoading
        running: visible
    }

    ScrollView {
        objectName: "profileForm"
        anchors.fill: parent
        contentWidth: availableWidth
        // Hidden rather than destroyed: the avatar control is still finishing its upload when
        // the page turns busy to store the new address.
        visible: !page.pageState.isLoading

        Column {
            width: Math.min(parent.width - 48, 520)
            x: (parent.width - width) / 2
            topPadding: 32
            bottomPadding: 32
            spacing: 20

            AvatarWidget {
                objectName: "avatarWidget"
                anchors.horizontalCenter: parent.horizontalCenter
                imageUrl: page.profile.userAvatarUrl
                onUpload: url => page.pageState.onUpload(url)
            }

            MyTextFormField {
                objectName: "fullName"
                width: parent.width
                holder: page.pageState.fullNameController
                label: "Full Name"
                inputHints: Qt.ImhNoPredictiveText
                onSubmitted: page.pageState.update()
            }

            MyTextFormField {
                objectName: "address"
                width: parent.width
                holder: page.pageState.address
                label: "Address"
                onSubmitted: page.pageState.update()
            }

            Column {
                id: genderField

                readonly property TextHolder holder: page.pageState.gender
                readonly property bool hasError: holder.errorText.length > 0

                // A stored gender outside the three choices shows as "Not Selected" and is kept
                // as it is until another choice is made.
                function syncChoice() {
                    const index = genderBox.indexOfValue(holder.text);
                    genderBox.currentIndex = index >= 0 ? index : 2;
                }

                width: parent.width
                spacing: 4
                Component.onCompleted: syncChoice()

                Connections {
                    function onTextChanged() {
                        genderField.syncChoice();
                    }

                    target: genderField.holder
                }

                ComboBox {
                    id: genderBox

                    objectName: "genderInput"
                    width: parent.width
                    height: 56
                    textRole: "text"
                    valueRole: "value"
                    font.pixelSize: 16
                    // The text lines up with the text fields' (the style pads its content by 12).
                    leftPadding: 4
                    topInset: 0
                    bottomInset: 0
                    Material.accent: Theme.seed
                    Accessible.name: "Gender"
                    onActivated: index => genderField.holder.text = valueAt(index)
                    model: [{
                            "text": "Male",
                            "value": "Male"
                        }, {
                            "text": "Female",
                            "value": "Female"
                        }, {
                            "text": "Not Selected",
                            "value": ""
                        }]

                    background: FieldOutline {
                        focused: genderBox.activeFocus
                        hasError: genderField.hasError
                    }

                    Label {
                        objectName: "genderLabel"
                        x: 12
                        y: -height / 2
                        leftPadding: 4
                        rightPadding: 4
                        text: "Gender"
                        font.pixelSize: 12
                        color: Theme.fieldOutline(genderBox.activeFocus, genderField.hasError)

                        background: Rectangle {
                            color: Theme.background
                        }
                    }
                }

                Label {
                    objectName: "genderError"
                    visible: text.length > 0
                    text: genderField.holder.errorText
                    color: Theme.error
                    font.pixelSize: 12
                    leftPadding: 12
                }
            }

            MyButton {
                objectName: "updateButton"
                width: parent.width
                text: "Update"
                onClicked: page.pageState.update()
            }

            SpacerWithLine {
            }

            Label {
                objectName: "changePasswordTitle"
                text: "Change password"
                font.pixelSize: 20
                font.bold: true
                color: Theme.text
            }

            MyTextFormField {
                objectName: "currentPassword"
                width: parent.width
                holder: page.pageState.currentPassword
                label: "Current password"
                obscureText: true
                onSubmitted: page.pageState.changePassword()
            }

            MyTextFormField {
                objectName: "newPassword"
                width: parent.width
                holder: page.pageState.newPassword
                label: "New password"
                obscureText: true
                onSubmitted: page.pageState.changePassword()
            }

            MyTextFormField {
                objectName: "newPasswordAgain"
                width: parent.width
                holder: page.pageState.newPasswordAgain
                label: "New password again"
                obscureText: true
                onSubmitted: page.pageState.changePassword()
            }

            MyButton {
                objectName: "changePasswordButton"
                width: parent.width
                text: "Change password"
                onClicked: page.pageState.changePassword()
            }
        }
    }
}
