// Imported first by main.tsx, so it runs before the rest of the interface's modules: the chosen
// language's texts are fetched while those modules start.
import { chooseStartLanguage, loadTexts } from "../i18n/language";

void loadTexts(chooseStartLanguage());
