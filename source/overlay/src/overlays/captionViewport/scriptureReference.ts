// Bible references ("John 3:16", "1 Corinthians 13:4–7") in English, Portuguese and Spanish,
// set in bold in final captions.

const ORDINALS = [
  "1", "2", "3", "I", "II", "III", "First", "Second", "Third",
  "Primeira", "Segunda", "Terceira", "Primer", "Primera", "Primero", "Segund", "Segunda", "Segundo",
];

export const englishBooks = [
  "Genesis", "Exodus", "Leviticus", "Numbers", "Deuteronomy", "Joshua", "Judges", "Ruth", "Samuel",
  "Kings", "Chronicles", "Ezra", "Nehemiah", "Esther", "Job", "Psalm", "Psalms", "Proverbs",
  "Ecclesiastes", "Song of Solomon", "Isaiah", "Jeremiah", "Lamentations", "Ezekiel", "Daniel",
  "Hosea", "Joel", "Amos", "Obadiah", "Jonah", "Micah", "Nahum", "Habakkuk", "Zephaniah", "Haggai",
  "Zechariah", "Malachi", "Matthew", "Mark", "Luke", "John", "Acts", "Romans", "Corinthians",
  "Galatians", "Ephesians", "Philippians", "Colossians", "Thessalonians", "Timothy", "Titus",
  "Philemon", "Hebrews", "James", "Peter", "Jude", "Revelation",
];

export const portugueseBooks = [
  "Gênesis", "Êxodo", "Levítico", "Números", "Deuteronômio", "Josué", "Juízes", "Rute", "Samuel",
  "Reis", "Crônicas", "Esdras", "Neemias", "Ester", "Jó", "Salmo", "Salmos", "Provérbios",
  "Eclesiastes", "Cantares", "Isaías", "Jeremias", "Lamentações", "Ezequiel", "Daniel", "Oséias",
  "Joel", "Amós", "Obadias", "Jonas", "Miquéias", "Naum", "Habacuque", "Sofonias", "Ageu",
  "Zacarias", "Malaquias", "Mateus", "Marcos", "Lucas", "João", "Atos", "Romanos", "Coríntios",
  "Gálatas", "Efésios", "Filipenses", "Colossenses", "Tessalonicenses", "Timóteo", "Tito", "Filemom",
  "Hebreus", "Tiago", "Pedro", "Judas", "Apocalipse",
];

export const spanishBooks = [
  "Génesis", "Éxodo", "Levítico", "Números", "Deuteronomio", "Josué", "Jueces", "Rut", "Reyes",
  "Crónicas", "Esdras", "Nehemías", "Ester", "Job", "Salmo", "Salmos", "Proverbios", "Eclesiastés",
  "Cantares", "Isaías", "Jeremías", "Lamentaciones", "Ezequiel", "Daniel", "Oseas", "Joel", "Amós",
  "Abdías", "Jonás", "Miqueas", "Nahúm", "Habacuc", "Sofonías", "Hageo", "Zacarías", "Malaquías",
  "Mateo", "Marcos", "Lucas", "Juan", "Hechos", "Romanos", "Corintios", "Gálatas", "Efesios",
  "Filipenses", "Colosenses", "Tesalonicenses", "Timoteo", "Tito", "Filemón", "Hebreos", "Santiago",
  "Pedro", "Judas", "Apocalipsis",
];

const alternatives = (words: string[]) => words.join("|");

// No match starts right after a letter or digit of any script, so "truth 2" cites nothing.
export const scriptureReferencePattern = new RegExp(
  `(?<![\\p{L}\\p{N}])(?:(?:${alternatives(ORDINALS)})\\s+)?` +
    `(?:${alternatives([...englishBooks, ...portugueseBooks, ...spanishBooks])})` +
    `\\s+[0-9]+(?::[0-9]+)?(?:\\s*[-–]\\s*[0-9]+)?`,
  "giu",
);

export interface TextRun {
  text: string;
  isReference: boolean;
}

export function splitScriptureReferences(text: string): TextRun[] {
  const runs: TextRun[] = [];
  let from = 0;
  for (const match of text.matchAll(scriptureReferencePattern)) {
    if (match.index > from) runs.push({ text: text.slice(from, match.index), isReference: false });
    runs.push({ text: match[0], isReference: true });
    from = match.index + match[0].length;
  }
  if (from < text.length || runs.length === 0) runs.push({ text: text.slice(from), isReference: false });
  return runs;
}
