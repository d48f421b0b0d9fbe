// The rich edit of the chat windows that holds faces: each face is a picture in the text that
// carries its face index; animated GIF faces move. GetFaces lists them with their character
// positions, in text order. Main thread only.
#pragma once
#include "ui/controls/TalvaneMultiLanguage.h"

#include <QTextEdit>

#include <map>
#include <string>
#include <vector>

class QMovie;

namespace talvane::ui {

struct TFaceInRichEdit {
    int FaceIndex = 0;
    int Position = 0;  // character position of the face in the text
    bool operator==(const TFaceInRichEdit&) const = default;
};
using TIndexes = std::vector<TFaceInRichEdit>;

class TTalvaneRichEdit : public QTextEdit, public ILanguageTranslatable {
    Q_OBJECT
public:
    // The text property of a face picture that holds its face index.
    static constexpr int kFaceIndexProperty = QTextFormat::UserProperty + 0x7A1;

    explicit TTalvaneRichEdit(QWidget* parent = nullptr);
    ~TTalvaneRichEdit() override;

    // Puts the face in file at the caret (replacing a selection) and scrolls the caret into
    // view. Throws std::runtime_error when the file is not a picture.
    void InsertFace(const std::string& fileName, int faceIndex);
    TIndexes GetFaces() const;
    // Faces whose pictures move (GIFs of more than one frame) and still stand in the text.
    int AnimatedFaceCount() const;
    QString CopyRight() const;

    // The language font (the translator's only business with the edit).
    void TranslateLanguage(const TTalvaneMultiLanguage& translator, const platform::IniFile& file,
        const std::string& section) override;

private:
    void FrameChanged(const QString& name);
    void DropGoneFaces();
    std::map<QString, QMovie*> movies_;
    int nextFace_ = 0;
};

} // namespace talvane::ui
