#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace qm {

// The person who signs: the account this program runs as, never a name typed in.
struct TSigner {
    QString user;      // the account's name
    QString full_name; // the GECOS field up to its first comma; may be empty
    uint32_t uid = 0;
};

std::optional<TSigner> current_signer(QString* error);

// Whether the account belongs to the group, as its primary group or a supplementary one. Nothing, with
// the reason, when there is no such group.
std::optional<bool> in_group(const TSigner& signer, const QString& group, QString* error);

enum class TPasswordCheck { Accepted, Refused, Unavailable };

// The PAM service a signature's password is checked under: /etc/pam.d/quellmark, which the package ships.
inline constexpr char kSignatureService[] = "quellmark";

// Asks the system's PAM whether `password` is the account's (authentication, then whether the account may
// be used now: not expired, not locked). The password is handed to PAM alone and wiped from `password`
// before this returns. `why` says why it was refused or could not be checked, never with the password.
// When `delay` is given, the pause the system's modules ask for after a refusal is handed back there
// instead of being waited out inside the check.
TPasswordCheck check_password(const QString& service, const QString& user, QByteArray& password, QString* why,
                              std::chrono::microseconds* delay = nullptr);

// The settings of signing, the system's own (see signature_settings in settings/AppConfig.h).
struct TSignatureRules {
    QString group = QStringLiteral("quellmark-qa");
    QString service = QString::fromLatin1(kSignatureService);
    int tries = 3;       // passwords asked at most in one go
    int pause_after = 3; // wrong passwords in a row before the program waits
    std::chrono::seconds pause{30};
    // Waits out the system's pause after a wrong password, once the refusal is kept in the trail: a person
    // who stops the program while it waits has left that refusal there all the same.
    std::function<void(std::chrono::microseconds)> serve_delay = [](std::chrono::microseconds d) {
        std::this_thread::sleep_for(d);
    };
};

// What came of one attempt to sign, as the audit trail will record it.
struct TSignAttempt {
    enum class TOutcome { Accepted, WrongPassword, NotInGroup, NoPassword, Unavailable };
    TOutcome outcome = TOutcome::Unavailable;
    QString reason;                     // in words for the person and the trail; never the password
    std::chrono::microseconds delay{0}; // the system's pause after the refusal, not yet waited out
};

// Lets a person sign: refuses anyone outside the signing group before a password is asked, then asks for
// the password and has PAM check it, up to `tries` times. After `pause_after` wrong passwords in a row it
// waits before asking again; locking the account out is PAM's (pam_faillock), not ours.
class TSignatureGate {
public:
    // Reads one password; nothing, with the reason, when none can be read (end of input, no terminal).
    using TAskPassword = std::function<std::optional<QByteArray>(QString* error)>;
    using TWait = std::function<void(std::chrono::seconds)>;

    TSignatureGate(TSignatureRules rules, TAskPassword ask, TWait wait);

    // `wrong_before`: wrong passwords in a row this person already gave (as the audit trail counts them).
    // Every attempt is in attempts(), the last one deciding.
    bool authenticate(const TSigner& signer, int wrong_before = 0);
    const std::vector<TSignAttempt>& attempts() const { return attempts_; }

private:
    TSignatureRules rules_;
    TAskPassword ask_;
    TWait wait_;
    std::vector<TSignAttempt> attempts_;
};

} // namespace qm
