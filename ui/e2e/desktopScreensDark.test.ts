import { describeEveryPage } from './screenChecks';

describeEveryPage('dark', 'default');
