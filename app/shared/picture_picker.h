#pragma once
// How a picture control gets its file: the desktop's file dialog, or whatever a test chooses.

class PictureUpload;

class PicturePicker
{
public:
    virtual ~PicturePicker() = default;

    // Asks for one picture file for `control`. The answer comes through control.picked(file),
    // an empty URL when the user cancelled; it may come at once or after a dialog has closed.
    virtual void pick(PictureUpload &control) = 0;

    // The picker every control uses: the dialog unless a test has put its own in place.
    static PicturePicker &current();
    // `picker` stays the caller's; nullptr puts the dialog back.
    static void setCurrent(PicturePicker *picker);
};
