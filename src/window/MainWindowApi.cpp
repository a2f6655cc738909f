// The local print API's key on the "Start" page, read-only and copyable; the
// API itself belongs to the core.
#include "window/MainWindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

// Adds the key's caption, the read-only key field and its copy button to the given page's layout,
// after a 12-pixel gap; CreateControls calls it for the "Start" page, and ShowApi fills the field
// later.
void TfMain::CreateApiControls(QWidget *Page, QVBoxLayout *Layout)
{
    lbApiToken = new QLabel(QStringLiteral("Klucz lokalnego API (dla programów, które drukują przez Quillmark):"), Page);
    lbApiToken->setObjectName(QStringLiteral("lbApiToken"));
    lbApiToken->setAlignment(Qt::AlignCenter);
    lbApiToken->setWordWrap(true);
    edApiToken = new QLineEdit(Page);
    edApiToken->setObjectName(QStringLiteral("edApiToken"));
    edApiToken->setReadOnly(true);
    edApiToken->setAlignment(Qt::AlignCenter);
    btnCopyApiToken = new QPushButton(QStringLiteral("Kopiuj"), Page);
    btnCopyApiToken->setObjectName(QStringLiteral("btnCopyApiToken"));
    connect(btnCopyApiToken, &QPushButton::clicked, this, [this] {
        // The key is read again on each click, so the copy takes whatever key the core holds then;
        // with an empty key the clipboard is left as it was.
        if (!FCore.ApiToken().isEmpty())
            QGuiApplication::clipboard()->setText(QString::fromLatin1(FCore.ApiToken()));
    });
    auto *row = new QHBoxLayout;
    row->addWidget(edApiToken, 1);
    row->addWidget(btnCopyApiToken);
    Layout->addSpacing(12);
    Layout->addWidget(lbApiToken);
    Layout->addLayout(row);
}

void TfMain::ShowApi()
{
    const QByteArray token = FCore.ApiToken();
    edApiToken->setText(QString::fromLatin1(token));
    // An empty key or any reason for the API being off takes this branch; the copy button is
    // enabled only when a key exists, and the tooltip gives the reason.
    if (token.isEmpty() || !FCore.ApiOffReason().isEmpty()) {
        // Disabled, or not listening: the key box says why.
        if (token.isEmpty() || FCore.ApiPort() == 0)
            edApiToken->setPlaceholderText(FCore.ApiOffReason());
        btnCopyApiToken->setEnabled(!token.isEmpty());
        edApiToken->setToolTip(FCore.ApiOffReason());
        return;
    }
    // Key present and no reason given: the tooltip shows the API's address instead.
    edApiToken->setToolTip(FCore.ApiUrl());
}

} // namespace velmora
