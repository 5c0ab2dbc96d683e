/*
 * Keeps the chat window's texts in one constant table of code, English and French, and copies one
 * language's column into a string dictionary. LoadLabels fills a table that the caller supplies.
 * SharedLabels runs it once per language and from then on hands out the same two dictionaries,
 * while NoLabels hands out one that stays empty as long as no holder writes to it.
 */
#include "core/labels.h"

#include <array>

namespace corvalo::core {
namespace {

// The code is kept as text because it serves directly as the dictionary key. The members point at
// literals, so the table can be constexpr.
struct Label {
  const char* code;
  const char* english;
  const char* french;
};

// The texts of the chat window, in the order they are stored.
constexpr std::array<Label, 32> kLabels = {{
    {"10", "You must enter text", "Vous devez entrer du texte"},
    {"11", "You are disconnected : please reconnect to send a message",
     "Vous êtes déconnecté, reconnectez-vous pour envoyer un message"},
    {"12", "You are not authenticated : you have to register",
     "Vous n'êtes pas authentifié : vous devez vous enregistrer"},
    {"13", "A user has already this username, please choose another username",
     "Un utilisateur connecté possède déjà ce username, changez de username"},
    {"14", "The room you try to reach doesn't exist. You can't connect.",
     "La salle à laquelle vous essayez de vous connecter n'existe pas. Vous ne pouvez pas vous connecter"},
    {"15", "Back to the authentication page", "Retour à la page d'authentification"},
    {"16", "Your message was not sent", "Votre message n'a pas été envoyé"},
    {"17", "You are sending too many messages: wait a moment, then send it again",
     "Vous envoyez trop de messages : attendez un instant, puis envoyez-le de nouveau"},
    {"18", "The chat cannot store messages right now: your message was not sent",
     "Le chat ne peut pas enregistrer de messages pour l'instant : votre message n'a pas été envoyé"},
    {"19", "Your message is too long to be sent: shorten it, then send it again",
     "Votre message est trop long pour être envoyé : raccourcissez-le, puis envoyez-le à nouveau"},
    {"200", "Pause", "Interrompre"},
    {"201", "Reconnect", "Reprendre"},
    {"202", "Quit", "Quitter"},
    {"203", "Pause", "Interrompre"},
    {"204", "Reconnect", "Reprendre"},
    {"205", "Quit", "Quitter"},
    {"209", "Find", "Rechercher"},
    {"210", "Find", "Rechercher"},
    {"302", "Author", "Auteur"},
    {"303", "Message", "Message"},
    {"304", "Date", "Date"},
    {"400", "administrator", "administrateur"},
    {"401", "no message found", "aucun résultat trouvé"},
    {"402", "Corvalo message : ", "Message Corvalo : "},
    {"500", "Message", "Message"},
    {"501", "Send", "Envoyer"},
    {"502", "Write to", "Adresser à"},
    {"503", "everybody", "tout le monde"},
    {"504", "connected", "connecté"},
    {"505", "connected", "connectés"},
    {"506", "user", "utilisateur"},
    {"507", "users", "utilisateurs"},
}};

}  // namespace

// An unknown language returns before the first Set, so the caller's table is left exactly as it
// was. With "FR", code "202" is stored as "Quitter"; with "EN" it is stored as "Quit".
void LoadLabels(host::StringDictionary& table, std::string_view language) {
  const bool french = language == "FR";
  if (!french && language != "EN") return;
  for (const Label& label : kLabels) table.Set(label.code, french ? label.french : label.english);
}

// Both dictionaries are built by the first call, whatever language it asks for. Initialisation of
// function-local statics is thread-safe, so simultaneous first calls still build each one once.
std::shared_ptr<host::StringDictionary> SharedLabels(std::string_view language) {
  auto build = [](std::string_view code) {
    auto table = std::make_shared<host::StringDictionary>();
    LoadLabels(*table, code);
    return table;
  };
  static const std::shared_ptr<host::StringDictionary> english = build("EN");
  static const std::shared_ptr<host::StringDictionary> french = build("FR");
  if (language == "EN") return english;
  if (language == "FR") return french;
  // Callers must test for this before dereferencing; NoLabels gives a table that can be read
  // without such a test.
  return nullptr;
}

std::shared_ptr<host::StringDictionary> NoLabels() {
  static const std::shared_ptr<host::StringDictionary> none = std::make_shared<host::StringDictionary>();
  return none;
}

}  // namespace corvalo::core
