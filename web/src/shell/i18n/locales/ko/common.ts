import type { TextTree } from '../../types';

export default {
  common: {
    action: {
      add: '추가',
      back: '뒤로',
      cancel: '취소',
      clear: '지우기',
      close: '닫기',
      confirm: '확인',
      continue: '계속',
      copy: '복사',
      delete: '삭제',
      manage: '관리',
      edit: '편집',
      open: '열기',
      remove: '제거',
      reset: '초기화',
      retry: '다시 시도',
      save: '저장',
    },
    validation: {
      required: '필수 항목입니다',
      invalidNumber: '숫자를 입력하세요',
      invalidUrl: 'http:// 또는 https://로 시작하는 주소를 입력하세요',
      outOfRange: '{{min}}에서 {{max}} 사이의 값을 입력하세요',
      clamped: '범위를 벗어나 {{value}}(으)로 맞췄습니다 ({{min}}~{{max}})',
    },
    empty: {
      noData: '아직 아무것도 없습니다',
      noResults: '결과 없음',
    },
    count: {
      items_one: '{{count}}개 항목',
      items_other: '{{count}}개 항목',
    },
    badge: {
      default: '기본',
    },
    feedback: {
      copied: '복사됨',
      saved: '저장됨',
      error: '문제가 발생했습니다. 다시 시도해 주세요.',
    },
    status: {
      loading: '불러오는 중…',
      enabled: '켜짐',
      disabled: '꺼짐',
      deleted: '삭제됨',
      comingSoon: '곧 제공',
    },
    processPicker: {
      title: '애플리케이션 선택',
      placeholder: '프로세스 이름 추가',
      pickFromRunning: '실행 중인 앱에서 선택',
      browseExe: '찾아보기…',
      runningAppsTitle: '실행 중인 애플리케이션',
      search: '실행 중인 애플리케이션 검색',
      empty: '일치하는 애플리케이션이 없습니다',
    },
  },
} satisfies TextTree;
