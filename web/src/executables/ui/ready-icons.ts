// The icons every page has at hand: the choosable ones and those of the
// program's own actions and pages. Any other lucide icon loads with the whole
// set the first time a page draws it.
export {
  Archive, ArrowRightLeft, Bell, Blocks, Bold, BookmarkPlus, Bookmark, BookOpen, BookPlus, Bot, Braces, Brain, Bug, Camera,
  CaseSensitive, Check, ChevronLeft, ChevronRight, CircleHelp, Clipboard, ClipboardCopy, ClipboardList, ClipboardPaste, Clock, Code,
  Code2, Copy, CornerDownRight, Cpu, Database, Download, Ear, Eraser, ExternalLink, Eye, EyeOff, File, FileCheck, FileCode,
  FileSearch, FileText, Folder, Globe, Heading, Highlighter, Image, Info, Italic, Keyboard, Languages, Layers, Link, List,
  ListChecks, ListOrdered, ListPlus, Lock, MessageSquare, MessageSquareText, Mic, MoreHorizontal, MousePointer2, MousePointerClick,
  Music, Notebook, PanelTopOpen, Pencil, Pilcrow, Play, Plus, Quote, RefreshCw, Repeat, Repeat2, Replace, RotateCcw, ScanText,
  Scissors, Search, Share2, Shuffle, Sparkles, Star, Tag, Terminal, TextCursorInput, TextSelect, Timer, Trash2, Type, Underline,
  Unlock, Upload, Variable, Volume2, Wand2, Workflow, Zap, AlignLeft,
} from 'lucide-react';
