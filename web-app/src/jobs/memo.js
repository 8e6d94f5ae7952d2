import { Component } from 'preact';

// A component that renders again only when one of its props changed (compared by identity).
export function memo(render) {
  return class Memo extends Component {
    shouldComponentUpdate(next) {
      for (const key in next) if (next[key] !== this.props[key]) return true;
      for (const key in this.props) if (!(key in next)) return true;
      return false;
    }
    render(props) {
      return render(props);
    }
  };
}
